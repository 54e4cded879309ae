#pragma once
// Shared set-up of the TFTP client tests: the scripted datagram layer, a
// virtual clock, a user interface that records every FatalError box, an exit
// hook that lets the process live on, and a temporary directory.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/manual_watchdog_host.h"
#include "tests/support/netns.h"
#include "tests/support/seams.h"
#include "tests/support/test_ui.h"
#include "tests/support/virtual_clock.h"
#include "tests/tftp/scripted_net.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/diagnostics.h"
#include "upgrade/tftp/engine.h"
#include "upgrade/tftp/transfer.h"

namespace tftptest {

struct RecordingUi final : NullUi {
    std::vector<std::string> boxes;
    // How many packets the client had sent when each box came up.
    std::vector<size_t> sent_at_box;
    ScriptedNet* net = nullptr;
    // Forget each report, so that every later FatalError shows as well.
    bool show_every = false;

    BoxAnswer message_box(const std::string& text, BoxButtons) override
    {
        boxes.push_back(text);
        sent_at_box.push_back(net ? net->sent.size() : 0);
        if (show_every)
            fatal_reset_for_test();
        return BoxAnswer::Ok;
    }
};

inline std::atomic<int> g_exitRequests{0};
inline void count_exit(int) { g_exitRequests++; }

class TftpFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fatal_reset_for_test();
        g_quietErrors = false;
        g_exitRequests = 0;
        ui_.net = &net_;
        net_.set_clock(&clock_);
        seams_.ui(ui_).exit_hook(count_exit).watchdog_host(watchdogs_);
        if (scripted_net())
            seams_.datagram_io(net_).clock(clock_).stop_token(net_.stopper().get_token());
        host_ = "192.168.0.1";
        g_transferMode = Octet;
        g_trace = false;
        g_bytesSent = 0;
    }
    void TearDown() override
    {
        seams_.restore();
        g_quietErrors = false;
        g_trace = false;
        g_transferMode = Netascii;
        fatal_reset_for_test();
    }

    // A server that acknowledges every request and DATA of a put, and keeps
    // what it was sent.
    void ack_everything(std::string* received = nullptr)
    {
        net_.set_responder([received](ScriptedNet& n, const std::string& p) {
            if (p.size() >= 2 && p[1] == 2)
                n.reply(ack(0));
            if (p.size() >= 4 && p[1] == 3) {
                if (received)
                    *received += p.substr(4);
                n.reply(ack(static_cast<uint8_t>(p[2]) << 8 | static_cast<uint8_t>(p[3])));
            }
        });
    }

    std::string local(const std::string& name) const { return dir_.file(name); }
    // The device's address that the transfers are given.
    const char* host() const { return host_.c_str(); }

    // False for tests on real sockets and the real clock.
    virtual bool scripted_net() const { return true; }

    std::string host_;
    ScriptedNet net_;
    VirtualClock clock_;
    RecordingUi ui_;
    ManualWatchdogHost watchdogs_;
    TempDir dir_;
    TestSeams seams_;
};

}  // namespace tftptest
