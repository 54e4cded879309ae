/*
 * Formats the client's trace and failure lines into fixed buffers, cutting what does not fit, and
 * passes failures on to FatalError.
 */
#include "upgrade/tftp/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "upgrade/core/client_output.h"
#include "upgrade/core/fatal.h"

std::atomic<bool> g_trace{false};
char g_errorText[kErrorTextSize];

void tftp_trace(const char* format, ...)
{
    char line[512];
    va_list args;
    va_start(args, format);
    // Writes at most 510 characters and the terminator, which leaves one of the 512 bytes for the
    // line break appended below.
    std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    std::strcat(line, "\n");
    client_write(ClientLine::Trace, line);
}

int32_t report_failure(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_errorText, sizeof g_errorText, format, args);
    va_end(args);
    // Each failure is a line of its own, also before the fatal report.
    char line[1024];
    // The first vsnprintf has used up args, so the list must be started again before the same
    // arguments can be formatted a second time.
    va_start(args, format);
    std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    const size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n')
        std::strcat(line, "\n");
    client_write(ClientLine::Error, line);
    FatalError(g_errorText);
    return 0;
}
