#pragma once
// Running the real upgrade program from a test: standard input from a pipe
// the test writes, output into a file the test reads while it runs, every
// wait bounded.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/random_bytes.h"

namespace upgrade_run {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline bool exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

inline long file_size(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// One run of bin/upgrade: standard input from a pipe the test writes,
// output into a file the test reads while it runs.
class UpgradeRun {
public:
    // environment: entries added to the run's own.
    UpgradeRun(const std::string& package, const std::string& state, std::vector<std::string> args,
               const std::vector<std::string>& environment = {})
        : out_(package + "/../upgrade" + std::to_string(++runs_) + ".out")
    {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0)
            return;
        input_ = in[1];
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, package.c_str());
        std::vector<std::string> argv = {UPGRADE_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (auto& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        std::vector<std::string> env = {"LANFLASH_STATE_DIR=" + state,
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        env.insert(env.end(), environment.begin(), environment.end());
        std::vector<char*> cenv;
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        if (posix_spawn(&pid_, UPGRADE_PATH, &fa, nullptr, cargs.data(), cenv.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
    }
    ~UpgradeRun()
    {
        end_input();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void answer(const std::string& lines)
    {
        [[maybe_unused]] ssize_t n = write(input_, lines.data(), lines.size());
    }
    void end_input()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    std::string output() const { return read_file(out_); }
    // Waits (bounded) until the output holds text count times.
    bool wait_for(const std::string& text, std::chrono::seconds limit, int count = 1) const
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            const std::string out = output();
            int seen = 0;
            for (std::size_t at = out.find(text); at != std::string::npos;
                 at = out.find(text, at + 1))
                if (++seen >= count)
                    return true;
            if (exited_now())
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Exit status, or -1 when it did not end within limit.
    int wait_exit(std::chrono::seconds limit)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (exited_now())
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

private:
    bool exited_now() const
    {
        if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }
    static inline int runs_ = 0;
    std::string out_;
    pid_t pid_ = -1;
    int input_ = -1;
    mutable int status_ = 0;
    mutable bool exited_ = false;
};

}  // namespace upgrade_run
