#pragma once
// Private networks for tests. A network test binary moves itself into a new
// network namespace before anything else runs (netns_main.cpp), so that
// nothing it sends can leave the machine; DeviceNetns then makes a second
// namespace for the device, joined to ours by a veth pair. Servers that a test
// needs are started inside the device namespace and ended by their pid.
#include <string>
#include <sys/types.h>
#include <vector>

// Moves the calling process into a new network namespace with loopback up.
// Call while the process has one thread. False when not permitted.
bool enter_private_netns();
// Whether enter_private_netns succeeded in this process.
bool in_private_netns();

// Runs argv (no shell) in the caller's namespace and waits; exit status, or
// -1 when it could not start or did not exit normally.
int run_command(const std::vector<std::string>& argv, bool quiet = true);
// Waits for the child pid to end; its exit status, or -1 when it did not
// exit normally.
int wait_status(pid_t pid);

class DeviceNetns {
public:
    // Addresses on the veth pair: our side and the device's side, /24.
    static constexpr const char* kPcIp = "192.168.0.100";
    static constexpr const char* kDeviceIp = "192.168.0.1";

    DeviceNetns();
    ~DeviceNetns();
    DeviceNetns(const DeviceNetns&) = delete;
    DeviceNetns& operator=(const DeviceNetns&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

    // Runs argv in the device namespace and waits; exit status or -1.
    int run(const std::vector<std::string>& argv, bool quiet = true);
    // Starts argv in the device namespace in the background; its pid or -1.
    // Ended (SIGTERM, then SIGKILL) by stop() or the destructor.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log_path = "");
    void stop(pid_t pid);
    // Sets a sysctl inside the device namespace ("net.ipv4.icmp_echo_ignore_all", "1").
    bool sysctl(const std::string& key, const std::string& value);

private:
    std::string name_;
    std::string pcIf_;
    std::vector<pid_t> pids_;
    bool ok_ = false;
};

// Waits up to timeout_ms for a UDP (proto 17) or TCP (6) port to be bound in
// the device namespace, polling /proc of the server pid's namespace.
bool wait_for_port(pid_t server_pid, int proto, int port, int timeout_ms);

// The UDP datagrams a namespace has received so far, read through a process
// that lives in it; -1 when unreadable.
long udp_in_datagrams(pid_t in_namespace);

// A fresh temporary directory (removed with its content by the destructor).
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Whole-file helpers for byte comparisons.
std::string read_file(const std::string& path);
bool write_file(const std::string& path, const std::string& bytes, int mode = 0644);

// First line of a network test: skips it where no private namespace exists.
#define NETNS_REQUIRED()                                                                           \
    do {                                                                                           \
        if (!in_private_netns())                                                                   \
            GTEST_SKIP() << "needs a private network namespace (run as root)";                     \
    } while (0)
