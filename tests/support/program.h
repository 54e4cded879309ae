#pragma once
// Starting programs from tests: argument vectors, no shell in between.
#include <string>
#include <sys/types.h>
#include <vector>

// Where a started program's standard streams go: a path each, empty for the
// stream the test itself has. merge_err sends standard error to wherever
// standard output goes.
struct ProgramIo {
    std::string in;
    std::string out;
    std::string err;
    bool merge_err = false;
};

// Starts argv (argv[0] looked up on PATH); its pid, or -1.
pid_t spawn_program(const std::vector<std::string>& argv, const ProgramIo& io = {});

// Waits for pid: its exit status, or -1 when it did not exit normally. With a
// limit, a program still running after limit_ms is killed (status -1).
int wait_program(pid_t pid, int limit_ms = -1);

struct ProgramRun {
    int status = -1;  // exit status, or -1 when it did not start or exit normally
    std::string out;
    std::string err;
};

// Runs argv to its end with standard input from in_path (/dev/null when
// empty) and collects what it wrote. A program that runs for longer than
// limit_ms is killed.
ProgramRun run_program(const std::vector<std::string>& argv, const std::string& in_path = "",
                       int limit_ms = 60000);
