// A Qt style plugin that a member of the group could put in front of upgrade
// with QT_PLUGIN_PATH and QT_STYLE_OVERRIDE. Loaded, it writes the effective
// capability set of the process that loaded it (the CapEff line of
// /proc/self/status) to the file named by LANFLASH_RECORD_TO, then ends that
// process: the test reads what code of the member's would have held.
#include <QStylePlugin>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void record()
{
    const char* to = std::getenv("LANFLASH_RECORD_TO");
    FILE* in = std::fopen("/proc/self/status", "r");
    if (!to || !in)
        _exit(97);
    char line[256];
    std::string kept;
    while (std::fgets(line, sizeof line, in))
        if (std::strncmp(line, "CapEff:", 7) == 0)
            kept = line;
    std::fclose(in);
    FILE* out = std::fopen(to, "w");
    if (!out)
        _exit(98);
    std::fputs(kept.c_str(), out);
    std::fclose(out);
    _exit(42);
}

// At load time, before Qt asks the plugin for anything.
const int g_recorded = (record(), 0);

}  // namespace

class RecordingStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "recording_style.json")

public:
    QStyle* create(const QString&) override { return nullptr; }
};

#include "recording_style.moc"
