// Random datagrams and time-outs fed to a get or a put through a fake
// datagram layer, with errors quieted. Beyond the sanitizers it checks what a
// router would suffer from: an octet get never writes a block twice or skips
// one (the file holds exactly the bytes counted), and an octet put only ever
// sends, for block n, the file's bytes at (n - 1) * 512.
//
// Input: byte 0 picks get/put, mode, and the transfer port; then records of
// [kind][length or count][bytes...] until the input ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stop_token>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/diagnostics.h"
#include "upgrade/tftp/engine.h"
#include "upgrade/tftp/transfer.h"
#include "upgrade/tftp/transport.h"

namespace {

constexpr uint32_t kDevice = 0xC0A80001;

struct Event {
    bool timeout;
    int count;
    std::string bytes;
    NetAddr from;
};

class FuzzNet final : public DatagramIo {
public:
    std::deque<Event> events;
    std::stop_source stopper;
    std::string source;  // the put's file
    bool checkPut = false;

    int32_t open(const NetAddr*) override { return 3; }
    void close(int32_t) override {}
    int32_t send(int32_t, const uint8_t* p, int32_t n, const NetAddr&) override
    {
        if (stopper.stop_requested())
            std::abort();  // nothing may be sent once the stop was seen
        if (checkPut && n >= 4 && p[0] == 0 && p[1] == 3) {
            if (n > 516)
                std::abort();
            // Blocks of the first wrap only: the file is far smaller.
            const size_t block = static_cast<size_t>(p[2]) << 8 | p[3];
            const size_t off = (block - 1) * 512;
            if (block == 0 || off > source.size() ||
                source.compare(off, static_cast<size_t>(n - 4),
                               reinterpret_cast<const char*>(p + 4),
                               static_cast<size_t>(n - 4)) != 0 ||
                (n - 4 < 512 && off + static_cast<size_t>(n - 4) != source.size()))
                std::abort();
        }
        return n;
    }
    int32_t recv(int32_t, uint8_t* buf, int32_t cap, NetAddr* from) override
    {
        if (events.empty()) {
            stopper.request_stop();
            return -1;
        }
        Event& e = events.front();
        if (e.timeout) {
            if (--e.count <= 0)
                events.pop_front();
            return -1;
        }
        const int32_t n =
            static_cast<int32_t>(std::min<size_t>(e.bytes.size(), static_cast<size_t>(cap)));
        std::memcpy(buf, e.bytes.data(), static_cast<size_t>(n));
        *from = e.from;
        events.pop_front();
        return n;
    }
};

std::string g_dir;
void no_exit(int) {}

void write_whole(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/lanflash-fuzz-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    g_dir = dir;
    set_exit_hook(no_exit);
    g_quietErrors = true;
    // The transfers' summary lines are of no interest here.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t head = data[0];
    const bool put = head & 1;
    const int32_t mode = (head & 2) ? Octet : Netascii;
    const uint16_t tid = (head & 4) ? 69 : 1069;

    FuzzNet net;
    // A put sends a small file with every line end that netascii changes.
    std::string source;
    for (int i = 0; i < 1300; ++i)
        source += static_cast<char>("ab\r\ncd\n\r\0e\xc8"[i % 11]);
    net.source = source;
    net.checkPut = put && mode == Octet;

    size_t i = 1;
    while (i + 1 < size) {
        const uint8_t kind = data[i++];
        const uint8_t len = data[i++];
        if (kind % 4 == 0) {
            net.events.push_back(Event{true, (kind >> 2) * 16 + len + 1, {}, {}});
            continue;
        }
        // A datagram: up to 4 * 255 bytes so that long ERRORs are reachable.
        const size_t n = std::min<size_t>(static_cast<size_t>(len) * ((kind >> 6) + 1), size - i);
        NetAddr from{kDevice, tid};
        if (kind % 4 == 2)
            from.port = static_cast<uint16_t>(tid + 1);  // another port
        else if (kind % 4 == 3)
            from.ip = kDevice + 1;  // another host
        net.events.push_back(
            Event{false, 0, std::string(reinterpret_cast<const char*>(data + i), n), from});
        i += n;
    }

    set_datagram_io(&net);
    set_thread_stop_token(net.stopper.get_token());
    g_transferMode = mode;
    const std::string local = g_dir + "/local";
    if (put) {
        write_whole(local, source);
        tftp_put_file("192.168.0.1", "remote", local.c_str());
        if (g_putFile.load() != nullptr)
            std::abort();
    } else {
        unlink(local.c_str());
        tftp_get_file("192.168.0.1", "remote", local.c_str());
        struct stat st {};
        if (mode == Octet &&
            (stat(local.c_str(), &st) != 0 || st.st_size != g_transferBytes.load()))
            std::abort();  // a block written twice, or one lost
    }
    if (net_socket() != -1)
        std::abort();
    set_thread_stop_token({});
    set_datagram_io(nullptr);
    return 0;
}
