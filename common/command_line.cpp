#include "common/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "common/version.h"

bool colour_wanted(int fd)
{
    const char* noColour = std::getenv("NO_COLOR");
    return isatty(fd) == 1 && !(noColour && *noColour);
}

void print_error(const char* program, const std::string& text)
{
    print_error_line(std::string(program) + ": " + text);
}

void print_error_line(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    // One write, so that the line is not split among other output; the
    // colour ends before the line break.
    if (colour_wanted(STDERR_FILENO))
        line = "\033[31m" + line + "\033[0m";
    line += '\n';
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

void print_version(const char* program)
{
    std::printf("%s (lanflash) %s\n", program, kLanflashVersion);
    std::fflush(stdout);
}
