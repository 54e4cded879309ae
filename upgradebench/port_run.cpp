#include "upgradebench/port_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Pipe {
    UniqueFd read, write;
    int open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -errno;
        read.reset(fds[0]);
        write.reset(fds[1]);
        return 0;
    }
};

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void become_run(const RunOrder& order, char* const* argv, char* const* envp, int in,
                             int out, int err, pid_t bench)
{
    if (setns(order.netnsFd, CLONE_NEWNET) != 0)
        _exit(127);
    // /sys as the port's namespace sees it, as `ip netns exec` gives it.
    if (unshare(CLONE_NEWNS) == 0 && mount("", "/", "none", MS_SLAVE | MS_REC, nullptr) == 0 &&
        umount2("/sys", MNT_DETACH) == 0)
        mount("sysfs", "/sys", "sysfs", 0, nullptr);
    // A process group of its own: Ctrl-C at the bench's terminal is the
    // bench's to pass on, not every run's at once.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != bench)
        _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
        _exit(127);
    execve(order.program.c_str(), argv, envp);
    _exit(127);
}

}  // namespace

int start_run(const RunOrder& order, RunProcess& out)
{
    Pipe in, stdoutPipe, stderrPipe;
    for (Pipe* p : {&in, &stdoutPipe, &stderrPipe})
        if (int rc = p->open(); rc != 0)
            return rc;
    // Everything the child needs is made before the fork.
    std::vector<std::string> args{order.program};
    args.insert(args.end(), order.args.begin(), order.args.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 19) != "LANFLASH_STATE_DIR=")
            env.emplace_back(*e);
    env.push_back("LANFLASH_STATE_DIR=" + order.stateDir);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t bench = getpid();
    const pid_t pid = fork();
    if (pid < 0)
        return -errno;
    if (pid == 0)
        become_run(order, argv.data(), envp.data(), in.read.get(), stdoutPipe.write.get(),
                   stderrPipe.write.get(), bench);
    out.pid = pid;
    out.in = std::move(in.write);
    out.out = std::move(stdoutPipe.read);
    out.err = std::move(stderrPipe.read);
    fcntl(out.out.get(), F_SETFL, O_NONBLOCK);
    fcntl(out.err.get(), F_SETFL, O_NONBLOCK);
    return 0;
}
