// upgrade-bench: upgrades the devices cabled to several ports at once, one
// run of upgrade per port, each in a network namespace of its own, and
// shows them in one table.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/beside_executable.h"
#include "common/capability.h"
#include "common/command_line.h"
#include "common/state_dir.h"
#include "upgradebench/bench.h"
#include "upgradebench/bench_options.h"

namespace {

constexpr char kProgram[] = "upgrade-bench";

std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
}

// The run's state directory: the port's name and its MAC address.
int port_state_dir(const PortOrigin& o, std::string& out, std::string* problem)
{
    if (int rc = ensure_state_dir(problem); rc != 0)
        return rc;
    std::string mac;
    for (char c : o.mac)
        if (c != ':')
            mac += c;
    const std::string bench = state_dir_path() + "/bench";
    out = bench + "/" + o.name + "-" + mac;
    for (const std::string& dir : {bench, out})
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            *problem = "cannot make " + dir + " (" + std::strerror(errno) + ")";
            return -errno;
        }
    return 0;
}

RunOrder run_order(const BenchOptions& o, const BenchPort& p, const std::string& program)
{
    RunOrder order;
    order.program = program;
    order.args = {"--terminal", "--json",  "--interface", p.origin.name,
                  "--address",  o.address, "--package",   o.package};
    if (o.yes)
        order.args.push_back("--yes");
    if (!o.passwordFile.empty())
        order.args.insert(order.args.end(), {"--password-file", o.passwordFile});
    order.netnsFd = p.netns.get();
    return order;
}

// Every port is checked and set up before the first run starts; a problem
// with one leaves none of them moved.
int start_all(const BenchOptions& o, std::vector<BenchPort>& ports, const std::string& program)
{
    std::string problem;
    for (BenchPort& p : ports) {
        if (read_port(p.row.port, p.origin, &problem) != 0) {
            print_error(kProgram, problem);
            return kBenchNotStarted;
        }
    }
    std::vector<std::string> stateDirs(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        BenchPort& p = ports[i];
        if (setup_port(p, &problem) != 0 || port_state_dir(p.origin, stateDirs[i], &problem) != 0) {
            print_error(kProgram, p.origin.name + ": " + problem);
            return kBenchNotStarted;
        }
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        BenchPort& p = ports[i];
        RunOrder order = run_order(o, p, program);
        order.stateDir = stateDirs[i];
        if (int rc = start_run(order, p.run); rc != 0) {
            print_error(kProgram, p.origin.name + ": cannot start " + program + " (" +
                                      std::strerror(-rc) + ")");
            return kBenchNotStarted;
        }
    }
    return 0;
}

// A run started before another could not be: SIGTERM, at most 30 s, SIGKILL.
void end_run(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        usleep(100000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything is moved: a signal during the set-up ends the runs
    // and puts the ports back like one during the runs.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    BenchOptions options;
    if (const int status = parse_bench_options(argc, argv, options); status >= 0)
        return status;
    if (!has_capability(CAP_SYS_ADMIN) || !has_capability(CAP_NET_ADMIN)) {
        print_error(kProgram,
                    "needs CAP_SYS_ADMIN and CAP_NET_ADMIN to make network namespaces and move "
                    "the ports into them: run it as root (sudo upgrade-bench ...)");
        return kBenchNotStarted;
    }
    options.package = absolute(options.package.empty() ? "." : options.package);
    options.passwordFile = absolute(options.passwordFile);
    const std::string program = beside_executable("upgrade");
    const UniqueFd origin(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (program.empty() || access(program.c_str(), X_OK) != 0 || !origin) {
        print_error(kProgram, "cannot find upgrade beside upgrade-bench");
        return kBenchNotStarted;
    }
    clean_leftovers(origin.get());
    std::vector<BenchPort> ports(options.ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i)
        ports[i].row.port = options.ports[i];
    int status = start_all(options, ports, program);
    if (status == 0)
        status = run_bench(options, ports, origin.get());
    for (BenchPort& p : ports) {
        if (p.finished)
            continue;
        if (p.run.pid > 0 && !p.reaped)
            end_run(p.run.pid);
        teardown_port(p, origin.get());
    }
    return status;
}
