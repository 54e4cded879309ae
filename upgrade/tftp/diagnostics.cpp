#include "upgrade/tftp/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "upgrade/core/fatal.h"

std::atomic<bool> g_trace{false};
char g_errorText[kErrorTextSize];

void tftp_trace(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

int32_t report_failure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    // Each failure is a line of its own, also before the fatal report.
    const size_t n = std::strlen(format);
    if (n == 0 || format[n - 1] != '\n')
        std::fputc('\n', stderr);
    va_start(args, format);
    std::vsnprintf(g_errorText, sizeof g_errorText, format, args);
    va_end(args);
    FatalError(g_errorText);
    return 0;
}
