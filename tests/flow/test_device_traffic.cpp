// let_device_traffic_in: which paths look at the firewall at all, which ports
// and chains are named, what the person is asked, and how each answer ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/flow_fixture.h"
#include "upgrade/flow/device_traffic.h"

namespace {

using Chains = std::map<uint16_t, std::vector<std::string>>;
using Lines = std::vector<std::string>;

// Drives let_device_traffic_in against a fake firewall and a scripted person. Each case sets the
// upgrade path, the chains that drop each port, the answers and the result of opening the
// firewall. It then compares the ports looked up, the rule asked for, the last box and the
// recorded exits. The fixture's fakes and the globals g_upgradePath and g_flowExits outlive a
// case, so the loop resets them before each call.
struct Case {
    const char* what;
    UpgradePath path;
    Chains dropping;
    std::vector<BoxAnswer> answers;
    int allowResult;
    bool goesOn;
    Lines asked;       // the ports looked up, "device port"
    Lines log;         // what was let in
    std::string box;   // the start of the one box; "" for none
    std::string tail;  // a piece of that box
};

// Compared as an ordered list: 61112 is looked up before 69, and both are looked up even when the
// first is already found dropped.
const Lines kBothPorts = {"192.168.0.1 61112", "192.168.0.1 69"};
// The two openings tell the boxes apart: this one asks for leave to open the firewall, the next
// one ends the run with what the person can do.
const char kAsk[] = "The firewall of this PC would drop what the device sends to it";
const char kBlocked[] = "The firewall of this PC drops what the device sends to it";

class DeviceTraffic : public FlowTest {};

TEST_F(DeviceTraffic, OnlyTheServerPathAsksAndEachAnswerEndsItsWay)
{
    const Chains one69 = {{69, {"inet filter input"}}};
    // "inet filter input" drops both ports but must be named once. Port 61112 brings it in, port
    // 69 repeats it and adds "ip fw INPUT", which gives "[inet filter input] [ip fw INPUT]" in the
    // log.
    const Chains both = {{61112, {"inet filter input"}},
                         {69, {"inet filter input", "ip fw INPUT"}}};
    const Case cases[] = {
        {"DirectPath: the PC starts every exchange",
         UpgradePath::DirectPath,
         both,
         {},
         0,
         true,
         {},
         {},
         "",
         ""},
        {"LegacyPath: the PC starts every exchange",
         UpgradePath::LegacyPath,
         both,
         {},
         0,
         true,
         {},
         {},
         "",
         ""},
        {"nothing dropped", UpgradePath::ServerPath, {}, {}, 0, true, kBothPorts, {}, "", ""},
        {"one port, Yes",
         UpgradePath::ServerPath,
         one69,
         {BoxAnswer::Yes},
         0,
         true,
         kBothPorts,
         {"allow 192.168.0.1 69 [inet filter input]"},
         kAsk,
         "UDP to port 69 from 192.168.0.1."},
        {"both ports, chains once each in order",
         UpgradePath::ServerPath,
         both,
         {BoxAnswer::Yes},
         0,
         true,
         kBothPorts,
         {"allow 192.168.0.1 61112 69 [inet filter input] [ip fw INPUT]"},
         kAsk,
         "UDP to ports 61112 and 69 from 192.168.0.1."},
        {"No: the run ends with the commands",
         UpgradePath::ServerPath,
         one69,
         {BoxAnswer::No},
         0,
         false,
         kBothPorts,
         {},
         kBlocked,
         "sudo nft insert rule inet filter input ip saddr 192.168.0.1 udp dport 69 accept\n"},
        {"Yes, but it cannot be let in",
         UpgradePath::ServerPath,
         both,
         {BoxAnswer::Yes},
         -1,
         false,
         kBothPorts,
         {"allow 192.168.0.1 61112 69 [inet filter input] [ip fw INPUT]"},
         kBlocked,
         "(chain inet filter input, chain ip fw INPUT)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_words();
        ops_.log.clear();
        ops_.droppingAsked.clear();
        ui_.boxes.clear();
        g_flowExits.clear();
        ops_.droppingChains = c.dropping;
        ops_.allowInbound = c.allowResult;
        ui_.answers.assign(c.answers.begin(), c.answers.end());
        device_.set_address("192.168.0.1");
        g_upgradePath = c.path;

        EXPECT_EQ(let_device_traffic_in(ops_, device_), c.goesOn);
        EXPECT_EQ(ops_.droppingAsked, c.asked);
        EXPECT_EQ(ops_.log, c.log);
        // No box expected means that nobody was asked and the run was not ended, so there is no
        // text to compare.
        if (c.box.empty()) {
            EXPECT_TRUE(ui_.boxes.empty());
            EXPECT_TRUE(g_flowExits.empty());
            continue;
        }
        ASSERT_FALSE(ui_.boxes.empty());
        // The last box is the one that counts. When the answer is Yes but the firewall cannot be
        // opened, the question comes first and the blocked message after it.
        const std::string& shown = ui_.boxes.back();
        EXPECT_EQ(shown.rfind(c.box, 0), 0u) << shown;
        EXPECT_NE(shown.find(c.tail), std::string::npos) << shown;
        // A run that may not go on leaves exactly one exit, with status 1.
        EXPECT_EQ(g_flowExits, c.goesOn ? std::vector<int>{} : std::vector<int>{1});
    }
}

// The address asked about is the device's, whatever it is.
TEST_F(DeviceTraffic, TheDevicesOwnAddressIsLookedUpAndNamed)
{
    g_upgradePath = UpgradePath::ServerPath;
    device_.set_address("10.1.2.3");
    // Only one port is dropped, so both are looked up but the rule and the question name 61112
    // alone, with "port" in the singular.
    ops_.droppingChains = {{61112, {"inet filter input"}}};
    ui_.answers = {BoxAnswer::Yes};
    EXPECT_TRUE(let_device_traffic_in(ops_, device_));
    EXPECT_EQ(ops_.droppingAsked, (Lines{"10.1.2.3 61112", "10.1.2.3 69"}));
    EXPECT_EQ(ops_.log, Lines{"allow 10.1.2.3 61112 [inet filter input]"});
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("UDP to port 61112 from 10.1.2.3."), std::string::npos);
}

}  // namespace
