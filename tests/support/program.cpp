/*
 * Starts child processes with posix_spawnp, waits for them and collects their output. run_program
 * drives the other two functions: it sends both output streams to files in a temporary directory,
 * waits for the child, then reads the files back. With files in place of pipes, the child can't
 * stall on a full pipe while the test waits. A started pid has to go to wait_program, which reaps
 * it.
 */
#include "tests/support/program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/netns.h"

extern char** environ;

namespace {
// Closes the file actions on every way out.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&fa_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &fa_; }

    void open_read(int fd, const std::string& path)
    {
        // No action for an empty path, so the child inherits the test's descriptor.
        if (!path.empty())
            posix_spawn_file_actions_addopen(&fa_, fd, path.c_str(), O_RDONLY, 0);
    }
    void open_write(int fd, const std::string& path)
    {
        if (!path.empty())
            posix_spawn_file_actions_addopen(&fa_, fd, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
    }

private:
    posix_spawn_file_actions_t fa_;
};
}  // namespace

pid_t spawn_program(const std::vector<std::string>& argv, const ProgramIo& io)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    FileActions fa;
    fa.open_read(0, io.in);
    fa.open_write(1, io.out);
    // File actions run in the order they were added: descriptor 1 is already redirected when 2
    // becomes its copy.
    if (io.merge_err)
        posix_spawn_file_actions_adddup2(fa.get(), 1, 2);
    else
        fa.open_write(2, io.err);
    pid_t pid = -1;
    return posix_spawnp(&pid, args[0], fa.get(), nullptr, args.data(), environ) == 0 ? pid : -1;
}

int wait_program(pid_t pid, int limit_ms)
{
    if (pid <= 0)
        return -1;
    int st = 0;
    if (limit_ms < 0) {
        while (waitpid(pid, &st, 0) < 0)
            if (errno != EINTR)
                return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    for (int waited = 0; waitpid(pid, &st, WNOHANG) == 0; waited += 10) {
        // The loop polls every 10 ms, so a limit of 25 takes effect when waited reaches 30.
        if (waited >= limit_ms) {
            kill(pid, SIGKILL);
            // Reaps the killed child, which would stay a zombie otherwise.
            waitpid(pid, nullptr, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

ProgramRun run_program(const std::vector<std::string>& argv, const std::string& in_path,
                       int limit_ms)
{
    TempDir tmp;
    ProgramIo io;
    io.in = in_path.empty() ? "/dev/null" : in_path;
    io.out = tmp.file("out");
    io.err = tmp.file("err");
    ProgramRun run;
    const pid_t pid = spawn_program(argv, io);
    if (pid < 0)
        return run;
    run.status = wait_program(pid, limit_ms);
    run.out = read_file(io.out);
    run.err = read_file(io.err);
    return run;
}
