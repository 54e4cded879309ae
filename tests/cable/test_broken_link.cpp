// The line that names the first broken link of the way to the device, and
// where it shows: below the version check's own texts of no answer.
#include <gtest/gtest.h>

#include "tests/support/flow_fixture.h"
#include "upgrade/core/no_answer_note.h"
#include "upgrade/flow/broken_link.h"

namespace {

// Checks the advice given when the device does not answer. broken_link_line turns a set of facts
// into one line about the first broken link, in the order adapter, carrier, address, ARP, echo,
// firewall, TFTP. The tests start from facts where all but TFTP works and break one or more of
// them. The remaining tests follow such a line into the version check's timeout box, where
// with_no_answer_note adds it below the usual text for as long as a note scope is active.
LinkFacts all_but_tftp()
{
    LinkFacts f;
    f.device = "192.168.0.1";
    f.adapter = "enp3s0";
    f.carrier = true;
    f.onSubnet = true;
    f.arpAnswered = true;
    f.echo = EchoFact::Answered;
    return f;
}

TEST(BrokenLink, TheFirstBrokenLinkInOrder)
{
    const struct {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and work only on
        // the facts passed in.
        void (*change)(LinkFacts&);
        const char* line;
    } cases[] = {
        {"no adapter",
         [](LinkFacts& f) {
             // Resets all facts to their defaults, which stand for no adapter found; the device
             // address has to be put back afterwards.
             f = LinkFacts{};
             f.device = "192.168.0.1";
         },
         "No Ethernet adapter of this PC is up: connect the cable to a LAN port of the device "
         "and switch the adapter on (sudo ip link set IFACE up)."},
        // Every later link is broken too: the first one is named.
        {"no carrier", [](LinkFacts& f) { f.carrier = f.onSubnet = f.arpAnswered = false; },
         "No carrier on enp3s0: connect the cable to a LAN port of the device and switch the "
         "device on."},
        {"no address", [](LinkFacts& f) { f.onSubnet = f.arpAnswered = false; },
         "This PC has no address on the subnet of 192.168.0.1 on enp3s0: add one with: sudo ip "
         "addr add 192.168.0.100/24 dev enp3s0"},
        {"no ARP",
         [](LinkFacts& f) {
             // Echo is silent as well, yet the line must speak of ARP, because the earlier link
             // wins.
             f.arpAnswered = false;
             f.echo = EchoFact::Silent;
         },
         "The device does not answer ARP for 192.168.0.1 on enp3s0: check that it is switched "
         "on, cabled to enp3s0 and has the address 192.168.0.1."},
        {"ARP, no echo",
         [](LinkFacts& f) {
             f.echo = EchoFact::Silent;
             // The firewall fact is set too, to show that a missing ping answer is reported before
             // a possible firewall.
             f.firewallMayDrop = true;
         },
         "The device at 192.168.0.1 answers ARP on enp3s0 but not ping: it may still be "
         "starting; wait a minute, or switch it off and on, and try again."},
        {"firewall", [](LinkFacts& f) { f.firewallMayDrop = true; },
         "The device at 192.168.0.1 answers on enp3s0, but this PC's firewall may drop its TFTP "
         "answers: let UDP from 192.168.0.1 in and try again."},
        {"echo, no TFTP", [](LinkFacts&) {},
         "The device at 192.168.0.1 answers ping on enp3s0 but not TFTP: is this its LAN port? "
         "Plug the cable into a LAN port (not WAN or Internet) and try again."},
        // No echo socket to be had: what is known is said.
        {"echo unknown", [](LinkFacts& f) { f.echo = EchoFact::Unknown; },
         "The device at 192.168.0.1 answers ARP on enp3s0 but not TFTP: is this its LAN port? "
         "Plug the cable into a LAN port (not WAN or Internet) and try again."},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh copy, so the changes of one row do not reach the next.
        LinkFacts f = all_but_tftp();
        c.change(f);
        EXPECT_EQ(broken_link_line(f), c.line) << c.what;
    }
}

TEST(BrokenLink, SuggestedAddressOnTheDevicesSubnet)
{
    EXPECT_EQ(suggested_pc_address("192.168.0.1"), "192.168.0.100");
    EXPECT_EQ(suggested_pc_address("10.1.7.254"), "10.1.7.100");
    // The usual suggestion ends in .100. Here the device itself has that address, so .99 is
    // suggested instead.
    EXPECT_EQ(suggested_pc_address("192.168.1.100"), "192.168.1.99");
    EXPECT_EQ(suggested_pc_address("router.local"), "");
}

// A device that never answers: the watchdog's own text, then the line.
struct SilentDevice : FakeFlowOps {
    // Counts how often the note is asked for, which shows below that it is fetched once and not
    // again after the exchange.
    int notes = 0;
    std::string no_answer_note() override
    {
        ++notes;
        return "No carrier on eth1: connect the cable.";
    }
};

class NoAnswer : public FlowTest {};

TEST_F(NoAnswer, TheVersionTimeoutNamesTheBrokenLink)
{
    // The version check gets a local version file to work with, so that the run gets as far as the
    // exchange with the device.
    ASSERT_TRUE(write_file("ver.dat", "1.60.10.0.68-ALDER\n"));
    SilentDevice device;
    // Expires the version timer as soon as the put is made, so the timeout path runs without a
    // real wait and without an answer.
    device_.onPut = [this](const char*, const char*) { host_.expire(VersionTimer); };
    check_firmware_version(device, device_);
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.front(),
              std::string(kVersionTimeoutText) + "\n\nNo carrier on eth1: connect the cable.");
    // Asked for exactly once, for the timeout box.
    EXPECT_EQ(device.notes, 1);
    // Once the exchange is over the note is gone.
    EXPECT_EQ(with_no_answer_note("send error"), "send error");
    EXPECT_EQ(device.notes, 1);
}

TEST_F(NoAnswer, AnEmptyNoteLeavesTheTextAlone)
{
    // The scope must stay alive through the next line, as the note applies only while it exists.
    // An empty note must not leave the blank separating lines behind.
    const NoAnswerNoteScope scope([] { return std::string(); });
    EXPECT_EQ(with_no_answer_note(kVersionTimeoutText), kVersionTimeoutText);
}

}  // namespace
