// The probe and the ICMP socket against the kernel's echo in a device
// namespace of the test's own. The device's ICMP counters, read through a
// process inside its namespace, tell the test how far the probe has got, so
// that the device falls silent and answers again at the right moments.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/icmp_socket.h"
#include "common/stop.h"
#include "tests/support/client_capture.h"
#include "tests/support/netns.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/echo_probe.h"

// Names the socket kind in test names.
void PrintTo(IcmpKind kind, std::ostream* os)
{
    *os << (kind == IcmpKind::Raw ? "raw" : "datagram");
}

namespace {

// Short enough to keep the test quick, long enough that the kernel's answer
// (microseconds away) is never taken for silence.
constexpr uint32_t kTestReplyWaitMs = 300;

std::string ns_link(const std::string& pid)
{
    char buf[64] = "";
    const ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Polls cond every 5 ms for at most limit_ms.
bool wait_until(const std::function<bool()>& cond, int limit_ms = 20000)
{
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// An ICMP counter ("InEchos", "OutEchoReps") of the namespace of pid.
long icmp_counter(const std::string& pid, const std::string& name)
{
    std::ifstream in("/proc/" + pid + "/net/snmp");
    std::string names, values;
    while (std::getline(in, names)) {
        if (names.rfind("Icmp: ", 0) != 0 || !std::getline(in, values))
            continue;
        std::istringstream n(names), v(values);
        std::string key, value;
        while (n >> key && v >> value)
            if (key == name)
                return std::stol(value);
    }
    return -1;
}

// The device namespace with a process inside it whose /proc shows the
// device's counters.
struct Device {
    DeviceNetns ns;
    std::string watcher;
    long baseRequests = 0;
    long baseReplies = 0;

    bool start()
    {
        if (!ns.ok())
            return false;
        const pid_t pid = ns.spawn({"sleep", "120"});
        if (pid <= 0)
            return false;
        watcher = std::to_string(pid);
        const std::string ours = ns_link("self");
        if (!wait_until([&] {
                const std::string theirs = ns_link(watcher);
                return !theirs.empty() && theirs != ours;
            }))
            return false;
        // The namespace's own set-up pinged the device already.
        baseRequests = icmp_counter(watcher, "InEchos");
        baseReplies = icmp_counter(watcher, "OutEchoReps");
        return baseRequests >= 0 && baseReplies >= 0;
    }
    // Echo requests the device received and answered since start().
    long requests() const { return icmp_counter(watcher, "InEchos") - baseRequests; }
    long replies() const { return icmp_counter(watcher, "OutEchoReps") - baseReplies; }
    bool answer(bool on) { return ns.sysctl("net.ipv4.icmp_echo_ignore_all", on ? "0" : "1"); }
};

// Lets ICMP datagram sockets be opened by the given groups in the test's own
// namespace, and puts the range back afterwards.
class PingGroupRange {
public:
    explicit PingGroupRange(const std::string& range)
    {
        std::ifstream in(kPath);
        std::getline(in, old_);
        set(range);
    }
    ~PingGroupRange() { set(old_); }
    static bool set(const std::string& range)
    {
        std::ofstream out(kPath);
        out << range << "\n";
        out.close();
        return out.good();
    }

private:
    static constexpr const char* kPath = "/proc/sys/net/ipv4/ping_group_range";
    std::string old_;
};

// Runs the probe on a thread of its own with a stop token, as the script
// runner does.
struct ProbeThread {
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    std::atomic<int32_t> result{-100};
    std::atomic<bool> done{false};
    std::jthread thread;

    void start(IcmpKind kind, uint32_t wait_ms)
    {
        thread = std::jthread([this, kind, wait_ms](std::stop_token st) {
            set_thread_stop_token(st);
            result = watch_device_echo_using(DeviceNetns::kDeviceIp, &phase, kind, wait_ms);
            done = true;
        });
    }
    void start_product()
    {
        thread = std::jthread([this](std::stop_token st) {
            set_thread_stop_token(st);
            result = watch_device_echo(DeviceNetns::kDeviceIp, &phase);
            done = true;
        });
    }
};

class EchoNet : public ::testing::TestWithParam<IcmpKind> {};

INSTANTIATE_TEST_SUITE_P(Kinds, EchoNet, ::testing::Values(IcmpKind::Raw, IcmpKind::Datagram),
                         [](const auto& info) {
                             return info.param == IcmpKind::Raw ? "Raw" : "Datagram";
                         });

TEST_P(EchoNet, FollowsTheDeviceThroughARestart)
{
    NETNS_REQUIRED();
    PingGroupRange groups("0 0");
    Device dev;
    ASSERT_TRUE(dev.start());

    capture_client_report();
    ProbeThread probe;
    probe.start(GetParam(), kTestReplyWaitMs);
    // The device answers a run of requests, then stops answering.
    const bool answered = wait_until([&] { return dev.replies() >= 4; });
    ASSERT_TRUE(dev.answer(false));
    const bool silent = wait_until([&] { return probe.phase.load() == PhaseDeviceSilent; });
    // Three more requests reached the device: the probe has waited through at
    // least three silences; then the device is up again.
    const long seen = dev.requests();
    const bool waited = wait_until([&] { return dev.requests() >= seen + 3; });
    ASSERT_TRUE(dev.answer(true));
    wait_until([&] { return probe.done.load(); });
    probe.thread.request_stop();
    probe.thread.join();
    const std::string out = captured_client_report();

    EXPECT_TRUE(answered);
    EXPECT_TRUE(silent);
    EXPECT_TRUE(waited);
    EXPECT_EQ(probe.result.load(), 0);
    EXPECT_EQ(probe.phase.load(), PhaseDeviceUp);
    EXPECT_EQ(out.rfind("\nPinging 192.168.0.1 [192.168.0.1] with 32 bytes of data:\n", 0), 0u);
    EXPECT_NE(out.find("\nReply from: 192.168.0.1: bytes=32 time="), std::string::npos);
    EXPECT_NE(out.find("ms TTL=64"), std::string::npos);
    EXPECT_NE(out.find("\nTimeOut\nTimeOut\nTimeOut"), std::string::npos);
}

// The device itself pings the PC while it ignores our requests: a raw socket
// sees its echo requests, which must not pass for answers.
TEST_P(EchoNet, RequestsFromTheDeviceAreNoAnswer)
{
    NETNS_REQUIRED();
    PingGroupRange groups("0 0");
    Device dev;
    ASSERT_TRUE(dev.start());
    ASSERT_TRUE(dev.answer(false));
    const long before = icmp_counter("self", "InEchos");
    const pid_t pinger =
        dev.ns.spawn({"ping", "-q", "-c", "500", "-i", "0.01", DeviceNetns::kPcIp});
    ASSERT_GT(pinger, 0);
    ASSERT_TRUE(wait_until([&] { return icmp_counter("self", "InEchos") > before; }));

    capture_client_report();
    const long atStart = icmp_counter("self", "InEchos");
    ProbeThread probe;
    probe.start(GetParam(), 200);
    wait_until([&] { return probe.done.load(); });
    probe.thread.request_stop();
    probe.thread.join();
    const long atEnd = icmp_counter("self", "InEchos");
    dev.ns.stop(pinger);
    captured_client_report();

    EXPECT_GT(atEnd, atStart) << "the device's requests did not arrive during the probe";
    EXPECT_EQ(probe.result.load(), 6);
    EXPECT_EQ(probe.phase.load(), PhaseScriptDone);
}

TEST_P(EchoNet, StopEndsTheProductWaitAtOnce)
{
    NETNS_REQUIRED();
    PingGroupRange groups("0 0");
    Device dev;
    ASSERT_TRUE(dev.start());
    ASSERT_TRUE(dev.answer(false));
    capture_client_report();
    ProbeThread probe;
    if (GetParam() == IcmpKind::Raw)
        probe.start_product();
    else
        probe.start(IcmpKind::Datagram, kEchoReplyWaitMs);
    // The first request reached the device: the probe is in its 5 s wait.
    const bool waiting = wait_until([&] { return dev.requests() >= 1; });
    probe.thread.request_stop();
    probe.thread.join();
    const long requests = dev.requests();
    captured_client_report();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(probe.result.load(), EchoStopped);
    EXPECT_EQ(probe.phase.load(), PhaseScriptDone);
    EXPECT_EQ(requests, 1);
}

TEST(EchoNetHost, UnresolvableHost)
{
    NETNS_REQUIRED();
    // A label longer than 63 characters: no name query can even be built.
    const std::string host = "no-such-device-" + std::string(64, 'x') + ".invalid";
    std::atomic<TransferPhase> phase{PhaseScriptDone};
    capture_client_report();
    capture_client_errors();
    const int32_t result =
        watch_device_echo_using(host.c_str(), &phase, IcmpKind::Raw, kTestReplyWaitMs);
    const std::string out = captured_client_report();
    const std::string err = captured_client_errors();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(err, "\nHost not found: " + host + "\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(phase.load(), PhaseScriptDone);
}

// Without CAP_NET_RAW and outside ping_group_range no ICMP socket opens: the
// probe says what is missing and gives 1.
TEST(EchoNetHost, NoPrivilegeForEitherSocket)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(PingGroupRange::set("1 0"));
    char errPath[] = "/tmp/lanflash-echo-err-XXXXXX";
    const int errFd = mkstemp(errPath);
    ASSERT_GE(errFd, 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Dropping to nobody clears every capability.
        dup2(errFd, 2);
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        std::atomic<TransferPhase> phase{PhaseScriptDone};
        const int32_t r =
            watch_device_echo_using(DeviceNetns::kDeviceIp, &phase, IcmpKind::Any, 100);
        std::fflush(nullptr);
        _exit(r);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(errFd);
    const std::string err = read_file(errPath);
    unlink(errPath);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err.rfind("\nsocket() error: 13\n", 0), 0u) << err;
    EXPECT_NE(err.find("CAP_NET_RAW"), std::string::npos) << err;
    // The program as it is found, ready to paste.
    EXPECT_NE(err.find("\"sudo setcap cap_net_raw+ep /"), std::string::npos) << err;
    EXPECT_NE(err.find("/test_echo_net\")"), std::string::npos) << err;
    EXPECT_NE(err.find("net.ipv4.ping_group_range (now \"1 0\", group 65534"), std::string::npos)
        << err;
}

TEST(IcmpSocket, OpensEachKind)
{
    NETNS_REQUIRED();
    IcmpSocket raw;
    ASSERT_EQ(raw.open(IcmpKind::Any), 0);
    EXPECT_EQ(raw.kind(), IcmpKind::Raw);
    EXPECT_TRUE(raw.with_ip_header());
    EXPECT_EQ(raw.kernel_echo_id(), -1);

    IcmpSocket refused;
    ASSERT_TRUE(PingGroupRange::set("1 0"));
    EXPECT_EQ(refused.open(IcmpKind::Datagram), -EACCES);
    EXPECT_FALSE(refused.is_open());

    PingGroupRange groups("0 0");
    IcmpSocket dgram;
    ASSERT_EQ(dgram.open(IcmpKind::Datagram), 0);
    EXPECT_EQ(dgram.kind(), IcmpKind::Datagram);
    EXPECT_FALSE(dgram.with_ip_header());
    EXPECT_GT(dgram.kernel_echo_id(), 0);
    EXPECT_LE(dgram.kernel_echo_id(), 65535);
}

// netreach's use: one echo with TTL 1 to a device on the link, the answer
// read back in the socket's own form.
TEST_P(EchoNet, OneHopEcho)
{
    NETNS_REQUIRED();
    PingGroupRange groups("0 0");
    Device dev;
    ASSERT_TRUE(dev.start());
    IcmpSocket s;
    ASSERT_EQ(s.open(GetParam()), 0);
    ASSERT_EQ(s.set_ttl(1), 0);
    uint8_t req[16] = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
    const uint16_t sum = inet_checksum(req, sizeof req);
    std::memcpy(req + 2, &sum, 2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, DeviceNetns::kDeviceIp, &to.sin_addr);
    ASSERT_EQ(s.send_to(req, sizeof req, to), 16);

    bool answered = false;
    for (int i = 0; i < 10 && !answered; ++i) {
        if (s.wait_readable(2000) != kIcmpReadable)
            break;
        uint8_t buf[512];
        sockaddr_in from{};
        int32_t ttl = -1;
        const int32_t n = s.receive(buf, sizeof buf, &from, &ttl);
        IcmpMessage m;
        answered = n > 0 &&
                   parse_icmp_datagram(buf, static_cast<size_t>(n), s.with_ip_header(), &m) &&
                   m.type == 0 && from.sin_addr.s_addr == to.sin_addr.s_addr;
        if (answered) {
            EXPECT_EQ(s.with_ip_header() ? m.ttl : ttl, 64);
        }
    }
    EXPECT_TRUE(answered);
}

}  // namespace
