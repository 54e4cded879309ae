// The wait for the cable on a virtual clock, against a PC whose adapters
// change as the case says.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/stop.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/virtual_clock.h"
#include "upgrade/flow/cable_wait.h"
#include "upgrade/flow/texts.h"

namespace {

// Drives wait_for_cable with a fake PC whose carrier and echo answers depend only on the virtual
// time since a start mark. The fixture installs the clock and gives the device an address; the
// tests set the two thresholds, run the wait, and check the virtual time spent, the questions
// asked of the PC, and what reached the status line, the message boxes and the list of exits. The
// last test checks the status text by itself.
Adapter make_adapter(uint32_t index, const char* name, bool carrier)
{
    Adapter a;
    a.index = index;
    a.name = name;
    a.carrier = carrier;
    // The index becomes the last byte, so adapter 2 appears as 02:00:00:00:00:02 in the expected
    // boxes.
    a.mac = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    return a;
}

// The cable comes at cableAtMs (virtual), the device answers from answersAtMs.
struct LatePc : FakeFlowOps {
    // Not owned. It must be set before at() is called, because at() dereferences it.
    VirtualClock* clock = nullptr;
    uint32_t start = 0;
    // UINT32_MAX serves as "never": the wait ends long before at() could reach it.
    uint32_t cableAtMs = UINT32_MAX;
    uint32_t answersAtMs = UINT32_MAX;
    int looks = 0, echoes = 0;
    uint32_t at() const { return clock->now_ms() - start; }
    bool look_at_cable(std::vector<Adapter>& out) override
    {
        ++looks;
        // Both adapters show up on each look, but only enp3s0 can gain a carrier.
        out = {make_adapter(2, "enp3s0", at() >= cableAtMs), make_adapter(3, "enx0", false)};
        return true;
    }
    bool device_answers_echo(const std::string& device) override
    {
        ++echoes;
        EXPECT_EQ(device, "192.168.0.1");
        return at() >= answersAtMs;
    }
};

class CableWait : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        set_clock_source(&clock_);
        device_.set_address("192.168.0.1");
        pc_.clock = &clock_;
        pc_.start = clock_.now_ms();
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so the global pointer to it is cleared before the
        // fixture is destroyed.
        set_clock_source(nullptr);
        FlowTest::TearDown();
    }
    bool wait() { return wait_for_cable(pc_, device_); }
    VirtualClock clock_;
    LatePc pc_;
};

TEST_F(CableWait, ACarrierAtTheStartWaitsForNothing)
{
    // With 0 the first look already finds a carrier. That is enough without an echo, although the
    // device would never answer here.
    pc_.cableAtMs = 0;
    EXPECT_TRUE(wait());
    EXPECT_EQ(pc_.at(), 0u);
    EXPECT_EQ(pc_.looks, 1);
    EXPECT_EQ(pc_.echoes, 0);
    EXPECT_TRUE(ui_.statuses.empty());
}

TEST_F(CableWait, GoesOnWhenTheCarrierIsThereAndTheDeviceAnswers)
{
    // Once the wait has begun, a carrier alone does not end it: the looks at 12 and 13 s get no
    // answer, the one at 14 s does.
    pc_.cableAtMs = 12000;
    pc_.answersAtMs = 14000;
    EXPECT_TRUE(wait());
    EXPECT_EQ(pc_.at(), 14000u);
    EXPECT_EQ(pc_.echoes, 3);  // at 12, 13 and 14 s
    // The request and the count take turns on the one status line.
    ASSERT_GE(ui_.statuses.size(), 5u);
    EXPECT_EQ(ui_.statuses[0], kConnectCable);
    // The request fills the first three seconds but is recorded once, so index 1 is the text at 3
    // s (120 - 3 = 117) and index 4 is the request coming back at 6 s.
    EXPECT_EQ(ui_.statuses[1], "No carrier: enp3s0, enx0; 117 s left.");
    EXPECT_EQ(ui_.statuses[2], "No carrier: enp3s0, enx0; 116 s left.");
    EXPECT_EQ(ui_.statuses[4], kConnectCable);
    EXPECT_EQ(ui_.statuses.back(), flow_text::kCheckingVersion);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(CableWait, GivesUpAfterTwoMinutesNamingEachAdapter)
{
    const struct {
        const char* what;
        uint32_t cableAt;
        const char* enp3s0;
    } cases[] = {
        {"never a carrier", UINT32_MAX, "no carrier"},
        {"a carrier, never an answer", 30000, "carrier, but no answer from 192.168.0.1"},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so the traces of the previous one are cleared. Moving start
        // matters too: otherwise the second case would begin at 120 s with the carrier already
        // there.
        ui_.boxes.clear();
        g_flowExits.clear();
        fatal_reset_for_test();
        pc_.start = clock_.now_ms();
        pc_.cableAtMs = c.cableAt;
        EXPECT_FALSE(wait()) << c.what;
        EXPECT_EQ(pc_.at(), kCableWaitMs) << c.what;
        ASSERT_EQ(ui_.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui_.boxes[0], std::string("No device answered within 120 s. ") + kConnectCable +
                                    "\n\nenp3s0 02:00:00:00:00:02: " + c.enp3s0 +
                                    "\nenx0 02:00:00:00:00:03: no carrier")
            << c.what;
        EXPECT_EQ(g_flowExits, std::vector<int>{1}) << c.what;
    }
}

TEST_F(CableWait, ExitEndsTheWait)
{
    std::stop_source stop;
    set_thread_stop_token(stop.get_token());
    int sleeps = 0;
    clock_.on_sleep = [&] {
        // The expected 4000 ms are four sleeps of one second; the fifth, in which the stop is
        // requested, adds nothing.
        if (++sleeps == 5)
            stop.request_stop();
    };
    EXPECT_FALSE(wait());
    // The token belongs to the thread, not to the fixture; left in place, the stopped token could
    // end waits in later tests.
    set_thread_stop_token({});
    EXPECT_EQ(pc_.at(), 4000u);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(g_flowExits.empty());
}

// With --interface only that adapter counts: another one's carrier does not
// end the wait, and a chosen adapter that is down shows without carrier.
TEST_F(CableWait, OnlyTheChosenAdapterCounts)
{
    device_.set_adapter(3, "enx0");
    pc_.cableAtMs = 0;  // enp3s0 has a carrier all along
    EXPECT_FALSE(wait());
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("\n\nenx0 02:00:00:00:00:03: no carrier"), std::string::npos);
    EXPECT_EQ(ui_.boxes[0].find("enp3s0"), std::string::npos);

    // The chosen adapter is missing from this list, yet the result still holds an entry for it,
    // without a carrier.
    const std::vector<Adapter> shown =
        adapters_towards_device({make_adapter(2, "enp3s0", true)}, device_);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].name, "enx0");
    EXPECT_FALSE(shown[0].carrier);
}

TEST_F(CableWait, NoWaitWhereTheTablesCannotBeReadOrTheDeviceIsLocal)
{
    FakeFlowOps blind;  // look_at_cable: false
    EXPECT_TRUE(wait_for_cable(blind, device_));
    device_.set_address("127.0.0.1");
    // A loopback address needs no cable, so the wait succeeds before its first look.
    EXPECT_TRUE(wait());
    EXPECT_EQ(pc_.looks, 0);
}

TEST(CableStatusText, RequestAndCountTakeTurns)
{
    const std::vector<Adapter> two = {make_adapter(2, "enp3s0", true),
                                      make_adapter(3, "enx0", false)};
    // The text changes every 3000 ms, and only whole seconds count: 5500 ms is 5 s spent, so 115 s
    // are left. A group without adapters is left out of the sentence.
    const struct {
        std::vector<Adapter> adapters;
        uint32_t spent;
        const char* text;
    } cases[] = {
        {two, 0, kConnectCable},
        {two, 2999, kConnectCable},
        {two, 3000, "No answer yet: enp3s0; no carrier: enx0; 117 s left."},
        {two, 5500, "No answer yet: enp3s0; no carrier: enx0; 115 s left."},
        {two, 6000, kConnectCable},
        {{make_adapter(2, "enp3s0", true)}, 9000, "No answer yet: enp3s0; 111 s left."},
        {{}, 117000, "No Ethernet adapter is up; 3 s left."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cable_wait_status(c.adapters, c.spent), c.text) << c.spent;
}

}  // namespace
