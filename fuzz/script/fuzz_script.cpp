// A TFTP command script from outside: the line reader, the tokenizer and the
// command dispatch, with the transfers replaced by checks of what reaches
// them. Every name handed on must be a whole word of at most 127 characters,
// and the device address must stay within its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/fake_device.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_runner.h"

namespace {

void check_word(const char* word)
{
    const size_t n = std::strlen(word);
    if (n == 0 || n > 127)
        std::abort();
    for (size_t i = 0; i < n; ++i)
        if (word[i] == ' ' || word[i] == '\t' || word[i] == '\n')
            std::abort();
}

FakeDevice g_device;

void check_transfer(const char* remote, const char* local)
{
    // The remote name may be empty after a "host:" prefix; the local one not.
    if (std::strlen(remote) > 127 || std::strchr(remote, '\n'))
        std::abort();
    check_word(local);
    const std::string host = g_device.address();
    if (host.empty() || host.size() > 127)
        std::abort();
}

int32_t fake_get(const char* remote, const char* local)
{
    check_transfer(remote, local);
    return 0;
}
void fake_put(const char* remote, const char* local) { check_transfer(remote, local); }
EchoResult fake_echo(const char*, std::atomic<int32_t>*) { return EchoDeviceBack; }
void ignore_exit(int) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FILE* sink = std::fopen("/dev/null", "w");
    set_script_output(sink, sink);
    g_device.onGet = fake_get;
    g_device.onPut = fake_put;
    set_script_echo_probe(fake_echo);
    set_exit_hook(ignore_exit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    script_reset_for_test();
    g_device.set_address("192.168.0.1");
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f)
        return 0;
    run_script_lines(f, g_device);
    std::fclose(f);
    if (g_device.address().size() > 127)
        std::abort();
    return 0;
}
