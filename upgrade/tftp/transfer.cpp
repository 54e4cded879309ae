#include "upgrade/tftp/transfer.h"

#include "common/stop.h"
#include "upgrade/core/shared.h"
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
}  // namespace text

// The port of a "connect" line is recorded by the interpreter but never used
// for addressing (the server port is always 69), so the transport gets none.
constexpr int32_t kNoPort = 0;

// Sends the request and runs the loop: 0 when the transfer ended by itself
// (or could not start), -1 when it was stopped.
int32_t run_transfer(int32_t opcode, const char* remote, int32_t mode)
{
    if (tftp_send_request(opcode, remote, mode) < 0)
        return 0;
    return tftp_transfer_loop(opcode);
}
}  // namespace

std::atomic<int32_t> g_transferMode{Netascii};
std::atomic<FILE*> g_putFile{nullptr};

void tftp_get_file(const char* remote, const char* local)
{
    if (stop_requested())
        return;
    const int32_t mode = g_transferMode.load();
    FILE* file = file_open(local, "wb", 1);
    if (file == nullptr) {
        std::fprintf(stderr, text::kCantWrite, local);
        return;
    }
    g_localFile = file;
    g_localMode = mode;
    if (net_open(g_deviceIp, text::kService, kNoPort) < 0) {
        file_close(file);
        return;
    }
    g_transferBytes.store(0);
    const int32_t result = run_transfer(OpRrq, remote, mode);
    net_close();
    g_localFile = nullptr;
    if (result < 0) {
        file_release(file);
        return;
    }
    file_close(file);
    std::printf(text::kReceived, static_cast<long>(g_transferBytes.load()));
}

void tftp_put_file(const char* remote, const char* local)
{
    if (stop_requested())
        return;
    const int32_t mode = g_transferMode.load();
    FILE* file = file_open(local, "rb", 0);
    if (file == nullptr) {
        std::fprintf(stderr, text::kCantRead, local);
        return;
    }
    g_localFile = file;
    g_localMode = mode;
    g_putFile.store(file);
    if (net_open(g_deviceIp, text::kService, kNoPort) < 0) {
        if (g_putFile.exchange(nullptr) != nullptr)
            file_close(file);
        g_localFile = nullptr;
        return;
    }
    g_transferBytes.store(0);
    g_lastDataSize = kSegSize;
    const int32_t result = run_transfer(OpWrq, remote, mode);
    net_close();
    g_localFile = nullptr;
    // Whoever takes the file out of g_putFile closes it, exactly once.
    const bool mine = g_putFile.exchange(nullptr) != nullptr;
    if (result < 0) {
        if (mine)
            file_release(file);
        return;
    }
    if (mine)
        file_close(file);
    std::printf(text::kSent, static_cast<long>(g_transferBytes.load()));
}

void tftp_abort_transfer()
{
    net_close();
    file_release(g_putFile.exchange(nullptr));
}
