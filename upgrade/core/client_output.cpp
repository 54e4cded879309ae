/*
 * Sends client text through one process-wide sink, held in an atomic pointer so that it can be
 * swapped while other threads write. The printf forms meet in client_vprintf, which formats the
 * whole text before client_write passes it to the sink loaded at that moment.
 */
#include "upgrade/core/client_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

void standard_streams(ClientLine kind, std::string_view text)
{
    FILE* to = kind == ClientLine::Report ? stdout : stderr;
    // The other stream's lines so far come first, as one person reads both.
    std::fflush(kind == ClientLine::Report ? stderr : stdout);
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
}

std::atomic<ClientSink> g_sink{standard_streams};

}  // namespace

void set_client_sink(ClientSink sink) { g_sink.store(sink ? sink : standard_streams); }

void client_write(ClientLine kind, std::string_view text) { g_sink.load()(kind, text); }

void client_vprintf(ClientLine kind, const char* format, va_list args)
{
    char small[512];
    va_list again;
    // The first vsnprintf uses up args, so the second pass for long text needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        client_write(kind, std::string_view(small, static_cast<size_t>(n)));
    } else if (n >= 0) {
        // 512 characters do not fit in small with their NUL: they take 513 bytes here, and the
        // view leaves the NUL out.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        client_write(kind, std::string_view(big.data(), static_cast<size_t>(n)));
    }
    va_end(again);
}

void client_printf(ClientLine kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    client_vprintf(kind, format, args);
    va_end(args);
}
