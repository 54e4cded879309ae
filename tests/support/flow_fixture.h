#pragma once
// The upgrade flow without a device: a recording FlowOps and Device, a scripted
// person, and a package directory of its own for each test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/fake_device.h"
#include "tests/support/manual_watchdog_host.h"
#include "tests/support/netns.h"
#include "tests/support/package_cwd.h"
#include "tests/support/seams.h"
#include "tests/support/test_ui.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/flow/flow_ops.h"
#include "upgrade/flow/package_settings.h"
#include "upgrade/flow/path_preparation.h"
#include "upgrade/flow/version_after.h"
#include "upgrade/flow/version_check.h"

// imgserv's channel: the codes that wait on it, read one by one.
struct FakeProgressCodes : ProgressCodes {
    std::deque<int32_t> waiting;
    int fd() const override { return -1; }
    bool read_code(int32_t& code) override
    {
        if (waiting.empty())
            return false;
        code = waiting.front();
        waiting.pop_front();
        return true;
    }
};

// Records every call as one line ("bind-converter", "discover", ...) into
// log, which the test's FakeDevice shares; the PC's answers come from the
// members.
struct FakeFlowOps : FlowOps {
    std::vector<std::string> log;
    int32_t converter = 1;
    int runProgram = 0;
    bool serverEnded = false;  // imgserv ended by itself
    FakeProgressCodes codes;
    ProgressCodes* progress_codes() override { return &codes; }
    std::string localIp = "192.168.0.99";
    int32_t adapter = 7;
    int restoreStarts = 0, restoreStops = 0;
    int neighbourForgets = 0;
    void forget_device_neighbour() override { ++neighbourForgets; }

    int32_t bind_converter() override
    {
        log.push_back("bind-converter");
        return converter;
    }
    void run_script() override {}
    void start_restore_worker() override
    {
        log.push_back("restore-start");
        ++restoreStarts;
    }
    void stop_restore_worker() override
    {
        log.push_back("restore-stop");
        ++restoreStops;
    }
    PcAddress discover_local_address() override
    {
        log.push_back("discover");
        return {localIp, adapter};
    }
    int run_program(const char* command_line, bool wait) override
    {
        log.push_back(std::string("run ") + command_line + (wait ? " wait" : ""));
        return runProgram;
    }
    int add_temporary_address(const char* address, const char* mask, uint32_t index) override
    {
        log.push_back(std::string("add ") + address + "/" + mask + " " + std::to_string(index));
        return 0;
    }
    int remove_temporary_address() override
    {
        log.push_back("remove-address");
        return 0;
    }
    void notify_server_shutdown() override { log.push_back("shutdown-notice"); }
    std::string missingPrivileges;  // per path, "" when nothing is missing
    std::optional<UpgradePath> missingPath;
    std::string missing_privileges(UpgradePath path) override
    {
        return path == missingPath ? missingPrivileges : std::string();
    }
    bool server_ended() override { return serverEnded; }
    std::string firewallNote;  // what firewall_note says
    std::string firewall_note(const std::string&) override { return firewallNote; }
    std::string route_to(const std::string&) override { return {}; }
    void guard_own_transfers() override {}
    // The chains that drop UDP to each port; none by default.
    std::map<uint16_t, std::vector<std::string>> droppingChains;
    std::vector<std::string> droppingAsked;  // "device port", apart from log
    std::vector<std::string> dropping_chains(const std::string& device, uint16_t port) override
    {
        droppingAsked.push_back(device + " " + std::to_string(port));
        const auto found = droppingChains.find(port);
        return found == droppingChains.end() ? std::vector<std::string>{} : found->second;
    }
    int allowInbound = 0;  // what allow_inbound gives
    int allow_inbound(const std::string& device, const std::vector<uint16_t>& ports,
                      const std::vector<std::string>& chains) override
    {
        std::string line = "allow " + device;
        for (const uint16_t p : ports)
            line += " " + std::to_string(p);
        for (const std::string& c : chains)
            line += " [" + c + "]";
        log.push_back(line);
        return allowInbound;
    }
    std::string no_answer_note() override { return {}; }
    bool look_at_cable(std::vector<Adapter>&) override { return false; }
    bool device_answers_echo(const std::string&) override { return true; }
    // No packet socket: the cable is judged by its carrier and echo alone.
    ArpResult probe_arp(const Adapter&, const std::string&, const ArpSchedule&,
                        MacAddress*) override
    {
        return ArpResult::Failed;
    }
    int add_adapter_address(const std::string&, uint32_t) override { return -EOPNOTSUPP; }
    int keepToResult = 0;  // what may_keep_to answers
    int may_keep_to(const std::string&) override { return keepToResult; }

    int count(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l == line;
        return n;
    }
};

// Answers boxes from a queue (the first button when it runs dry) and keeps
// what the dialog shows. Thread-safe: the worker asks boxes too.
struct ScriptedUi : NullUi {
    std::mutex m;
    std::deque<BoxAnswer> answers;
    std::vector<std::string> boxes;
    std::vector<std::string> statuses;
    std::vector<std::string> told;
    std::vector<std::string> steps;  // each new step line, as step_line writes it
    std::string status;
    int progress = -1;
    bool timer = false;
    bool exitEnabled = true;
    int closed = -1;
    // Runs inside a box, as the nested ticks of a modal box would.
    std::function<void()> inBox;

    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override
    {
        std::function<void()> nested;
        {
            std::lock_guard lock(m);
            boxes.push_back(text);
            nested = inBox;
        }
        if (nested)
            nested();
        std::lock_guard lock(m);
        if (!answers.empty()) {
            BoxAnswer a = answers.front();
            answers.pop_front();
            return a;
        }
        return NullUi::message_box(text, buttons);
    }
    void set_status(const std::string& text) override
    {
        std::lock_guard lock(m);
        if (statuses.empty() || statuses.back() != text)
            statuses.push_back(text);
        status = text;
    }
    void set_progress(int p) override
    {
        std::lock_guard lock(m);
        progress = p;
    }
    void enable_button(int id, bool on) override
    {
        std::lock_guard lock(m);
        if (id == 2)
            exitEnabled = on;
    }
    void set_progress_timer(bool on) override
    {
        std::lock_guard lock(m);
        timer = on;
    }
    void close_dialog(int status) override
    {
        std::lock_guard lock(m);
        closed = status;
    }
    void tell(const std::string& text) override
    {
        std::lock_guard lock(m);
        told.push_back(text);
    }
    void set_step(const StepInfo& s) override
    {
        std::lock_guard lock(m);
        if (steps.empty() || steps.back() != step_line(s))
            steps.push_back(step_line(s));
    }
};

inline std::vector<int> g_flowExits;
inline void record_flow_exit(int status) { g_flowExits.push_back(status); }

// Every process-wide word of the flow at its start value, as a new process
// has it: the tests of one binary run one after the other.
inline void reset_flow_words()
{
    fatal_reset_for_test();
    g_quietErrors = false;
    g_upgradePath = UpgradePath::DirectPath;
    g_transferPhase = PhaseScriptRunning;
    g_restoreState = RestorePending;
    g_bytesSent = 0;
    g_bytesToSend = 0;
    g_versionCheckActive = 0;
    g_localAddress = {};
    g_backupPath[0] = '\0';
    g_packageSettings = kDefaultPackageSettings;
    remember_versions({}, {});
    set_older_allowed(false);
}

// A package directory as the current directory, a state directory of its
// own, the scripted person, and every process-wide word at its start value.
class FlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(packageCwd_.enter(dir_.path(), dir_.file("state")));
        seams_.ui(ui_).watchdog_host(host_).exit_hook(record_flow_exit);
        g_flowExits.clear();
        reset_words();
    }
    void TearDown() override
    {
        seams_.restore();
        reset_words();
        packageCwd_.leave();
    }
    static void reset_words() { reset_flow_words(); }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }

    TempDir dir_;
    PackageCwd packageCwd_;
    FakeFlowOps ops_;
    FakeDevice device_{ops_.log};
    ScriptedUi ui_;
    ManualWatchdogHost host_;
    TestSeams seams_;
};
