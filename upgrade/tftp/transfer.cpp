#include "upgrade/tftp/transfer.h"
#include "upgrade/core/client_output.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/stop.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/tftp/engine.h"
#include "upgrade/tftp/local_file.h"
#include "upgrade/tftp/transport.h"

namespace {
namespace text {
constexpr char kCantWrite[] = "can't fopen %s for writing\n";
constexpr char kCantRead[] = "can't fopen %s for reading\n";
constexpr char kReceived[] = "Received %ld bytes\n";
constexpr char kSent[] = "Sent %ld bytes in\n";
constexpr char kService[] = "tftp";
constexpr char kTooLarge[] = "%s is larger than %ld bytes: not kept\n";
}  // namespace text

// The port of a "connect" line is recorded by the interpreter but never used
// for addressing (the server port is always 69), so the transport gets none.
constexpr int32_t kNoPort = 0;

// What tells a get from a put on the way around the engine.
struct Direction {
    int32_t opcode;    // the request
    const char* open;  // how the local file is opened
    const char* cantOpen;
    const char* summary;
};
constexpr Direction kGet{OpRrq, "wb", text::kCantWrite, text::kReceived};
constexpr Direction kPut{OpWrq, "rb", text::kCantRead, text::kSent};

// The local file of a transfer. A put's file is also published in g_putFile
// for the abort path; whoever takes it out of there closes it, exactly once.
class LocalFile {
public:
    LocalFile(FILE* file, bool published) : file_(file), published_(published)
    {
        if (published_)
            g_putFile.store(file_);
    }
    FILE* get() const { return file_; }
    // End of the transfer: the end checks, then close.
    void close()
    {
        if (take())
            file_close(file_);
    }
    // Stopped transfer: close without the end checks.
    void release()
    {
        if (take())
            file_release(file_);
    }

private:
    bool take() const { return !published_ || g_putFile.exchange(nullptr) != nullptr; }
    FILE* file_;
    bool published_;
};

int32_t transfer_file(const Direction& d, const char* host, const char* remote, const char* local)
{
    if (stop_requested())
        return -1;
    const int32_t mode = g_transferMode.load();
    FILE* opened = file_open(local, d.open);
    if (opened == nullptr) {
        client_printf(ClientLine::Error, d.cantOpen, shown_text(local).c_str());
        return -1;
    }
    LocalFile file(opened, d.opcode == OpWrq);
    if (net_open(host, text::kService, kNoPort) < 0) {
        file.close();
        return -1;
    }
    const int32_t result = tftp_run_transfer(d.opcode, remote, file.get(), mode);
    net_close();
    if (result < 0) {
        file.release();
        return -1;
    }
    if (g_getLimitPassed.load()) {
        // Nothing of a file too large for its use is left behind.
        file.release();
        if (std::strcmp(local, "-") != 0)
            unlink(local);
        client_printf(ClientLine::Error, text::kTooLarge, shown_text(remote).c_str(),
                      static_cast<long>(g_getLimit.load()));
        return -1;
    }
    file.close();
    client_printf(ClientLine::Report, d.summary, static_cast<long>(g_transferBytes.load()));
    return 0;
}
}  // namespace

std::atomic<int32_t> g_transferMode{Netascii};
std::atomic<FILE*> g_putFile{nullptr};

int32_t tftp_get_file(const char* host, const char* remote, const char* local)
{
    return transfer_file(kGet, host, remote, local);
}

void tftp_put_file(const char* host, const char* remote, const char* local)
{
    transfer_file(kPut, host, remote, local);
}

void tftp_abort_transfer()
{
    net_close();
    file_release(g_putFile.exchange(nullptr));
}
