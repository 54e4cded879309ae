#include "upgrade/flow/path_script.h"

#include <algorithm>
#include <limits>
#include <sys/stat.h>

#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/stop.h"
#include "common/text_line.h"
#include "common/unique_file.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/thread_start.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/path_rows.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/tokens.h"
#include "upgrade/flow/version_check.h"
#include "upgrade/tftp/script_runner.h"
#include "upgrade/tftp/transfer.h"

namespace {

constexpr std::size_t kScriptTotalLineSize = 255;  // 254 characters at a time

}  // namespace

const char* script_file_for(UpgradePath path) { return path_row(path).script; }

ScriptFiles scan_script_files(std::FILE* script)
{
    ScriptFiles files;
    char line[kScriptTotalLineSize];
    std::string command, local;
    while (read_text_line(script, line, sizeof line) > 0) {
        const char* p = line;
        std::string remote;
        // A put line with one name only is the runner's command error, not
        // a file of the package: it adds nothing.
        if (!next_token(p, " \t\r\n", command) || command != "put" ||
            !next_token(p, " \t\r\n", local) || !next_token(p, " \t\r\n", remote))
            continue;
        // Never blocks on a FIFO; anything but a regular file counts as missing.
        const UniqueFile file(open_regular_file(local.c_str(), "rb"));
        if (!file) {
            files.missing.push_back(local);
            continue;
        }
        struct stat st {};
        if (local != kLockKeyFile && fstat(fileno(file.get()), &st) == 0)
            files.total += st.st_size;
    }
    return files;
}

bool start_upgrade_script(FlowOps& ops, std::jthread& runner)
{
    const UpgradePath path = g_upgradePath.load();
    const char* name = script_file_for(path);
    g_bytesToSend.store(0);
    UniqueFile script(open_regular_file(name, "r"));
    if (!script) {
        FatalError(with_values(flow_text::kNotFoundFormat, {name}).c_str());
        return false;
    }
    const ScriptFiles files = scan_script_files(script.get());
    if (!files.missing.empty()) {
        // A package without one of its images must not rewrite the device's
        // flash with the others.
        script.close();
        FatalError(with_values(flow_text::kNotFoundFormat, {files.missing.front()}).c_str());
        return false;
    }
    // The words are 32 bits wide; a larger package shows a full bar early.
    const int64_t total = std::min<int64_t>(files.total, std::numeric_limits<int32_t>::max());

    ui().set_status(path_row(path).firstStatus);
    std::rewind(script.get());
    // From here the runner (or whoever stops it) closes it.
    g_scriptFile.store(script.release());
    g_bytesToSend.store(static_cast<int32_t>(total));
    if (stop_requested())
        return false;
    install_interrupt_guard();
    std::string problem;
    if (start_thread(runner, "script runner", problem, [&ops](std::stop_token st) {
            set_thread_stop_token(std::move(st));
            ops.run_script();
        }))
        return true;
    // Nothing was sent: the script goes back closed.
    if (FILE* f = g_scriptFile.exchange(nullptr))
        std::fclose(f);
    FatalErrorAlways(problem.c_str());
    return false;
}
