// Finding the device's adapter by ARP and giving a bare adapter an address,
// on a virtual clock against a PC whose adapters and hosts the case sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <map>
#include <utility>

#include "common/clock.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/virtual_clock.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/adapter_probe.h"
#include "upgrade/flow/bare_address.h"
#include "upgrade/flow/cable_wait.h"

namespace {

// Drives wait_for_cable and give_adapter_address through a fake PC whose ARP answers depend on
// adapter, address and virtual time. Each test fills the fake's tables, makes one call and then
// reads what was recorded: probes sent, addresses added, boxes shown, exit codes and the chosen
// device adapter. An unanswered probe moves the virtual clock by its full schedule, so long waits
// cost no real time and elapsed time can be asserted. The chosen adapter, the clock source and the
// answering of boxes are global, so the fixture puts them back after each test.
Adapter make_adapter(uint32_t index, const char* name, std::vector<const char*> cidrs = {})
{
    Adapter a;
    a.index = index;
    a.name = name;
    a.carrier = true;
    a.mac = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(index)};
    for (const char* cidr : cidrs) {
        AddressRow row;
        row.index = index;
        const std::string text(cidr);
        const size_t slash = text.find('/');
        inet_pton(AF_INET, text.substr(0, slash).c_str(), &row.address);
        row.prefix = std::stoi(text.substr(slash + 1));
        a.addresses.push_back(row);
    }
    return a;
}

// The boxes as the person is shown them, --yes's answered ones included.
struct Boxes : UiObserver {
    std::vector<std::string> texts;
    void on_status(const std::string&) override {}
    void on_progress(int) override {}
    void on_box(const std::string& text, BoxButtons, BoxAnswer, bool) override
    {
        texts.push_back(text);
    }
    void on_password(bool) override {}
};

// Hosts on the PC's links: who answers which address on which adapter, and
// from when on (virtual ms since the start).
struct ArpPc : FakeFlowOps {
    // Must be set before the first probe, since at() and probe_arp dereference it; the fixture's
    // SetUp does so.
    VirtualClock* clock = nullptr;
    uint32_t start = 0;
    std::vector<Adapter> adapters;
    // Keyed by adapter index and target address. A pair that is missing never answers, and 0 means
    // that it answers from the start.
    std::map<std::pair<uint32_t, std::string>, uint32_t> answersFrom;
    // False makes each probe fail at once, without moving the clock, as when no packet socket can
    // be had.
    bool canProbe = true;
    // Returned as it is by add_adapter_address: 0 for success, or a negative errno such as -EPERM.
    int addResult = 0;
    std::vector<std::string> probes, adds;

    // The unsigned difference gives the time since SetUp, whatever value the virtual clock started
    // from.
    uint32_t at() const { return clock->now_ms() - start; }
    bool look_at_cable(std::vector<Adapter>& out) override
    {
        out = adapters;
        return true;
    }
    ArpResult probe_arp(const Adapter& a, const std::string& target, const ArpSchedule& schedule,
                        MacAddress* mac) override
    {
        // Recorded before the outcome is decided, so failed and silent probes are listed too.
        probes.push_back(a.name + " " + target);
        if (!canProbe)
            return ArpResult::Failed;
        const auto it = answersFrom.find({a.index, target});
        if (it != answersFrom.end() && at() >= it->second) {
            *mac = {0x02, 0xdd, 0, 0, 0, static_cast<uint8_t>(a.index)};
            return ArpResult::Answered;
        }
        // The whole schedule passes without an answer.
        clock->advance(schedule.intervalMs * static_cast<uint32_t>(schedule.probes - 1) +
                       schedule.lastWaitMs);
        return ArpResult::Silent;
    }
    int add_adapter_address(const std::string& address, uint32_t adapter) override
    {
        adds.push_back(address + " on " + std::to_string(adapter));
        return addResult;
    }
};

class AdapterProbe : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        // Comes before start is read from the same clock, so that the code under test and the fake
        // count time alike.
        set_clock_source(&clock_);
        set_device_ip("192.168.0.1");
        pc_.clock = &clock_;
        pc_.start = clock_.now_ms();
        // Both adapters have carrier and no address. Tests change them by position, so adapters[0]
        // is index 2 and adapters[1] is index 3.
        pc_.adapters = {make_adapter(2, "enp3s0"), make_adapter(3, "enx0")};
    }
    void TearDown() override
    {
        set_boxes_answered(false);
        // An index of -1 means that no adapter is chosen; one left over from a test would change
        // what the next one does.
        set_device_adapter(-1, "");
        set_clock_source(nullptr);
        FlowTest::TearDown();
    }
    VirtualClock clock_;
    ArpPc pc_;
};

constexpr char kBoth[] =
    "A device at 192.168.0.1 answers on 2 adapters of this PC:\n"
    "  enp3s0 02:00:00:00:00:02: the device answers from 02:dd:00:00:00:02\n"
    "  enx0 02:00:00:00:00:03: the device answers from 02:dd:00:00:00:03\n";

TEST_F(AdapterProbe, TheOneAdapterThatAnswersIsTaken)
{
    // Only enx0 answers. enp3s0 is probed first and stays silent, so the test also shows that the
    // search goes on past it.
    pc_.answersFrom[{3, "192.168.0.1"}] = 0;
    EXPECT_TRUE(wait_for_cable(pc_));
    EXPECT_EQ(g_deviceAdapter.load(), 3);
    EXPECT_EQ(device_adapter_name(), "enx0");
    EXPECT_EQ(pc_.probes, (std::vector<std::string>{"enp3s0 192.168.0.1", "enx0 192.168.0.1"}));
    // enp3s0 uses up its whole schedule of 3000 ms, while the answer on enx0 costs no virtual
    // time.
    EXPECT_TRUE(ui_.boxes.empty());
    // Only the adapter without the device waited its three probes.
    EXPECT_EQ(pc_.at(), 3000u);
}

TEST_F(AdapterProbe, TwoAdaptersWithTheDeviceAreThePersonsToChooseAmong)
{
    pc_.answersFrom[{2, "192.168.0.1"}] = 0;
    pc_.answersFrom[{3, "192.168.0.1"}] = 0;
    // One question is asked for each adapter in list order: No passes over enp3s0 and Yes takes
    // enx0.
    ui_.answers = {BoxAnswer::No, BoxAnswer::Yes};
    EXPECT_TRUE(wait_for_cable(pc_));
    EXPECT_EQ(device_adapter_name(), "enx0");
    ASSERT_EQ(ui_.boxes.size(), 2u);
    EXPECT_EQ(ui_.boxes[0],
              std::string(kBoth) + "\nUpgrade the device on enp3s0 (02:dd:00:00:00:02)?");
    EXPECT_EQ(ui_.boxes[1],
              std::string(kBoth) + "\nUpgrade the device on enx0 (02:dd:00:00:00:03)?");
    EXPECT_TRUE(g_flowExits.empty());
}

TEST_F(AdapterProbe, NoChoiceOrYesRefusesWithTheList)
{
    const struct {
        const char* what;
        bool yes;
        std::deque<BoxAnswer> answers;
        const char* ending;
    } cases[] = {
        {"under --yes", true, {}, "Name the one cabled to the device to upgrade with --interface."},
        {"none taken",
         false,
         {BoxAnswer::No, BoxAnswer::No},
         "No adapter was chosen: nothing was sent. Name one with --interface."},
    };
    pc_.answersFrom[{2, "192.168.0.1"}] = 0;
    pc_.answersFrom[{3, "192.168.0.1"}] = 0;
    for (const auto& c : cases) {
        // The rows use this observer because it also receives the boxes that --yes answers by
        // itself.
        Boxes shown;
        set_ui_observer(&shown);
        // The rows share one fixture, so the recorded exits, the fatal state and the chosen
        // adapter are cleared before each run; the check below expects exactly one exit per row.
        g_flowExits.clear();
        fatal_reset_for_test();
        set_device_adapter(-1, "");
        set_boxes_answered(c.yes);
        ui_.answers = c.answers;
        EXPECT_FALSE(wait_for_cable(pc_)) << c.what;
        // Unregistered before the first ASSERT, which may return early and would leave the
        // observer pointer aimed at a local that is gone.
        set_ui_observer(nullptr);
        EXPECT_EQ(g_deviceAdapter.load(), -1) << c.what;
        ASSERT_FALSE(shown.texts.empty()) << c.what;
        EXPECT_EQ(shown.texts.back(), std::string(kBoth) + c.ending) << c.what;
        // One box per scripted answer plus the closing refusal: 0 + 1 = 1 under --yes, where no
        // question is put, and 2 + 1 = 3 when both adapters are declined.
        EXPECT_EQ(shown.texts.size(), c.answers.size() + 1) << c.what;
        EXPECT_EQ(g_flowExits, std::vector<int>{1}) << c.what;
    }
}

// A carrier without the device is waited on like no carrier: the device
// that answers later ends the wait on that adapter.
TEST_F(AdapterProbe, ACarrierWithoutAnAnswerWaitsForTheDevice)
{
    pc_.answersFrom[{2, "192.168.0.1"}] = 20000;
    EXPECT_TRUE(wait_for_cable(pc_));
    EXPECT_EQ(device_adapter_name(), "enp3s0");
    // The fake cannot answer before 20000 ms, and the upper bound demands that the answer is
    // noticed less than 3 s after that.
    EXPECT_GE(pc_.at(), 20000u);
    EXPECT_LT(pc_.at(), 23000u);
    ASSERT_GE(ui_.statuses.size(), 2u);
    EXPECT_EQ(ui_.statuses[0], kConnectCable);
    EXPECT_NE(std::find_if(ui_.statuses.begin(), ui_.statuses.end(),
                           [](const std::string& s) {
                               return s.starts_with("No answer yet: enp3s0, enx0; ");
                           }),
              ui_.statuses.end());
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(AdapterProbe, NeverAnAnswerGivesUpNamingEachAdapter)
{
    // Leaves one adapter with carrier and one without, so that the closing box has to describe
    // both states.
    pc_.adapters[1].carrier = false;
    EXPECT_FALSE(wait_for_cable(pc_));
    EXPECT_GE(pc_.at(), kCableWaitMs);
    // The first look's three probes, then at most one look more.
    EXPECT_LE(pc_.at(), 3000 + kCableWaitMs + kCableLookMs + 500);
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("\nenp3s0 02:00:00:00:00:02: carrier, but no answer from "
                                "192.168.0.1\nenx0 02:00:00:00:00:03: no carrier"),
              std::string::npos)
        << ui_.boxes[0];
    EXPECT_EQ(g_flowExits, std::vector<int>{1});
}

TEST(BareAddressText, ChoicesAndCommand)
{
    const std::vector<std::string> choices = address_choices("192.168.0.1");
    ASSERT_EQ(choices.size(), 10u);
    EXPECT_EQ(choices.front(), "192.168.0.100");
    EXPECT_EQ(choices.back(), "192.168.0.109");
    // The device itself sits at .104, inside the range .100 to .109, so its address is left out
    // and nine of the ten remain.
    const std::vector<std::string> around = address_choices("10.1.2.104");
    ASSERT_EQ(around.size(), 9u);
    EXPECT_EQ(std::count(around.begin(), around.end(), "10.1.2.104"), 0);
    // A host name gives no subnet to choose from, so the list is empty.
    EXPECT_TRUE(address_choices("router.local").empty());
    EXPECT_EQ(address_command("192.168.0.100", "eth0"),
              "sudo ip addr add 192.168.0.100/24 dev eth0");
}

TEST_F(AdapterProbe, ABareAdapterGetsTheFirstFreeAddress)
{
    // The index must be that of an entry in pc_.adapters, here the one replaced on the next line.
    set_device_adapter(2, "enp3s0");
    pc_.adapters[0] = make_adapter(2, "enp3s0", {"10.0.0.5/24"});
    pc_.answersFrom[{2, "192.168.0.100"}] = 0;  // another host holds .100
    EXPECT_TRUE(give_adapter_address(pc_));
    // Candidates are tried in order: .100 is answered and so taken, .101 stays silent and is
    // added, and .102 is never probed.
    EXPECT_EQ(pc_.probes,
              (std::vector<std::string>{"enp3s0 192.168.0.100", "enp3s0 192.168.0.101"}));
    EXPECT_EQ(pc_.adds, std::vector<std::string>{"192.168.0.101 on 2"});
    EXPECT_EQ(ui_.told, std::vector<std::string>{"Added the address 192.168.0.101/24 to enp3s0 for "
                                                 "this run; it is removed when the run ends."});
    EXPECT_TRUE(g_flowExits.empty());
}

TEST_F(AdapterProbe, AnAddressOnTheSubnetOrNoChoiceAddsNothing)
{
    EXPECT_TRUE(give_adapter_address(pc_));  // no adapter taken
    set_device_adapter(2, "enp3s0");
    pc_.adapters[0] = make_adapter(2, "enp3s0", {"192.168.0.7/24"});
    EXPECT_TRUE(give_adapter_address(pc_));
    EXPECT_TRUE(pc_.probes.empty());
    EXPECT_TRUE(pc_.adds.empty());
}

TEST_F(AdapterProbe, WhereNoneCanBeAddedTheCommandIsNamed)
{
    // The two rows fail at different steps. In the first the probe itself fails, so no address is
    // known to be free; in the second .100 stays silent and adding it returns -EPERM, whose system
    // text appears in the box.
    const struct {
        const char* what;
        bool canProbe;
        int addResult;
        const char* says;
    } cases[] = {
        {"no packet socket", false, 0,
         "lanflash-net may not look for a free address there, nor add one. Add one that no other "
         "host has, for instance 192.168.0.100/24, with: sudo ip addr add 192.168.0.100/24 dev "
         "enp3s0"},
        {"no CAP_NET_ADMIN", true, -EPERM,
         "lanflash-net may not add one (Operation not permitted). Add 192.168.0.100/24 to enp3s0 "
         "with: sudo ip addr add 192.168.0.100/24 dev enp3s0"},
    };
    set_device_adapter(2, "enp3s0");
    for (const auto& c : cases) {
        // The boxes, exits and fatal state of the previous row must go, as each row expects
        // exactly one box and one exit.
        ui_.boxes.clear();
        g_flowExits.clear();
        fatal_reset_for_test();
        pc_.canProbe = c.canProbe;
        pc_.addResult = c.addResult;
        EXPECT_FALSE(give_adapter_address(pc_)) << c.what;
        ASSERT_EQ(ui_.boxes.size(), 1u) << c.what;
        EXPECT_EQ(ui_.boxes[0],
                  std::string("This PC has no address on the subnet of 192.168.0.1 on enp3s0. ") +
                      c.says)
            << c.what;
        EXPECT_EQ(g_flowExits, std::vector<int>{1}) << c.what;
        // The notice about an added address must not appear when nothing was added.
        EXPECT_TRUE(ui_.told.empty()) << c.what;
    }
}

}  // namespace
