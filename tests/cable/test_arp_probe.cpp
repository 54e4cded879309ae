// The ARP probe's frames and its send-and-wait loop, over a socket pair that
// plays the adapter, on a virtual clock.
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/arp_probe.h"
#include "common/clock.h"
#include "common/stop.h"
#include "common/unique_fd.h"
#include "tests/support/virtual_clock.h"

namespace {

// Tests the ARP probe in three layers: the bytes of the frame sent, the filter that accepts or
// rejects a received frame, and the loop that sends, waits and reads. The loop runs over one end
// of a Unix socket pair while the test holds the other end, counting the frames sent and injecting
// answers. Time comes from a virtual clock whose sleep hook lets a test act in the middle of a
// wait, so the schedule is checked exactly and without real delay.
const MacAddress kOwn = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const MacAddress kDevice = {0x00, 0x90, 0x4c, 0x01, 0x02, 0x03};

in_addr ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    // Stops while a pair of digits is still left, so a single trailing character is ignored. A
    // space moves on by one and a byte by two: "06 04" gives 0x06 and 0x04.
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// What a host sends back: ARP op from mac/sender to target, padded to 60 bytes.
std::vector<uint8_t> arp_frame(uint16_t op, const MacAddress& mac, const char* sender,
                               const char* target)
{
    // Starts from a valid probe and patches only what differs. Byte 21 is the low byte of the
    // operation, whose high byte is already 0, and bytes 28 to 31 hold the sender's IPv4 address.
    ArpFrame f = build_arp_probe(mac, ip(target));
    f[21] = static_cast<uint8_t>(op);
    const in_addr s = ip(sender);
    std::memcpy(&f[28], &s, 4);
    std::vector<uint8_t> out(f.begin(), f.end());
    // The ARP frame takes 42 bytes and Ethernet pads it to its minimum of 60 without the checksum,
    // so the parser must accept trailing zeros.
    out.resize(60, 0);
    return out;
}

TEST(ArpProbe, FrameIsRfc5227Probe)
{
    const ArpFrame f = build_arp_probe(kOwn, ip("192.168.0.1"));
    const std::vector<uint8_t> want =
        hex("ffffffffffff 021122334455 0806"  // broadcast from us, ARP
            " 0001 0800 06 04 0001"           // Ethernet, IPv4, request
            " 021122334455 00000000"          // our MAC, sender address 0.0.0.0
            " 000000000000 c0a80001");        // target MAC unknown, the device
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.end()), want);
}

TEST(ArpProbe, AnswersFromTheTargetOnly)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        bool answer;
    };
    std::vector<uint8_t> wrongType = arp_frame(2, kDevice, "192.168.0.1", "0.0.0.0");
    wrongType[13] = 0x00;  // IPv4, not ARP
    std::vector<uint8_t> wrongLength = arp_frame(2, kDevice, "192.168.0.1", "0.0.0.0");
    // Byte 18 is the hardware address length, 6 for Ethernet; any other value would shift the
    // fields behind it.
    wrongLength[18] = 8;
    const MacAddress multicast = {0x01, 0x00, 0x5e, 0, 0, 1};
    const std::vector<Case> cases = {
        {"reply", arp_frame(2, kDevice, "192.168.0.1", "0.0.0.0"), true},
        {"its own request", arp_frame(1, kDevice, "192.168.0.1", "192.168.0.100"), true},
        {"another host's reply", arp_frame(2, kDevice, "192.168.0.2", "0.0.0.0"), false},
        {"our probe coming back", arp_frame(1, kOwn, "0.0.0.0", "192.168.0.1"), false},
        {"RARP op", arp_frame(3, kDevice, "192.168.0.1", "0.0.0.0"), false},
        {"not ARP", wrongType, false},
        {"odd hardware length", wrongLength, false},
        {"multicast sender", arp_frame(2, multicast, "192.168.0.1", "0.0.0.0"), false},
        {"short", std::vector<uint8_t>(41, 0), false},
    };
    for (const Case& c : cases) {
        MacAddress mac{};
        EXPECT_EQ(parse_arp_answer(c.frame.data(), c.frame.size(), ip("192.168.0.1"), &mac),
                  c.answer)
            << c.what;
        if (c.answer) {
            EXPECT_EQ(mac, kDevice) << c.what;
        }
    }
    // A null frame must be refused even though the length given would be enough.
    EXPECT_FALSE(parse_arp_answer(nullptr, 60, ip("192.168.0.1"), nullptr));
}

class ArpLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        int fds[2];
        // Datagram sockets keep message boundaries as a packet socket does, so each recv returns
        // exactly one frame.
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
        ours_.reset(fds[0]);
        adapter_.reset(fds[1]);
        set_clock_source(&clock_);
    }
    void TearDown() override { set_clock_source(nullptr); }

    // The frames the loop sent, and when (virtual ms since the start).
    int sent_frames()
    {
        int n = 0;
        uint8_t buf[128];
        // Reads without blocking until the queue is empty. This consumes the frames, so a second
        // call counts only those sent since.
        while (recv(adapter_.get(), buf, sizeof buf, MSG_DONTWAIT) > 0)
            ++n;
        return n;
    }
    void answer(const std::vector<uint8_t>& frame)
    {
        ASSERT_EQ(send(adapter_.get(), frame.data(), frame.size(), 0),
                  static_cast<ssize_t>(frame.size()));
    }

    VirtualClock clock_;
    UniqueFd ours_, adapter_;
};

TEST_F(ArpLoop, SilentAfterThreeProbesAndTheLastWait)
{
    const uint32_t start = clock_.now_ms();
    MacAddress mac{};
    EXPECT_EQ(arp_probe(ours_.get(), kOwn, ip("192.168.0.1"), ArpSchedule{}, &mac),
              ArpResult::Silent);
    // The whole default schedule: three probes with their intervals and the last wait come to 3000
    // ms.
    EXPECT_EQ(clock_.now_ms() - start, 3000u);
    EXPECT_EQ(sent_frames(), 3);
}

TEST_F(ArpLoop, StopsAtTheDevicesAnswerAmongOthers)
{
    int sleeps = 0;
    // After 1.5 s another host's reply, then the device's.
    clock_.on_sleep = [&] {
        // The 75th sleep ends at 1500 ms, so one sleep of the loop is 20 ms. A different polling
        // step would need a different count here.
        if (++sleeps == 75) {
            // The foreign reply is queued first, so the loop must discard it and read on to find
            // the device's answer at the same moment.
            answer(arp_frame(2, kOwn, "192.168.0.7", "0.0.0.0"));
            answer(arp_frame(2, kDevice, "192.168.0.1", "0.0.0.0"));
        }
    };
    const uint32_t start = clock_.now_ms();
    MacAddress mac{};
    EXPECT_EQ(arp_probe(ours_.get(), kOwn, ip("192.168.0.1"), ArpSchedule{}, &mac),
              ArpResult::Answered);
    EXPECT_EQ(mac, kDevice);
    EXPECT_EQ(clock_.now_ms() - start, 1500u);
    // The answer arrives before the third probe is due.
    EXPECT_EQ(sent_frames(), 2);
}

TEST_F(ArpLoop, StopRequestAndClosedPeerEndTheLoop)
{
    std::stop_source stop;
    set_thread_stop_token(stop.get_token());
    // The stop is requested during the first sleep, after the first probe has gone out, hence the
    // single frame counted below.
    clock_.on_sleep = [&] { stop.request_stop(); };
    MacAddress mac{};
    EXPECT_EQ(arp_probe(ours_.get(), kOwn, ip("192.168.0.1"), ArpSchedule{}, &mac),
              ArpResult::Stopped);
    // The token belongs to the thread, so it is cleared; otherwise the next call would see the old
    // stop request instead of the closed peer.
    set_thread_stop_token({});
    EXPECT_EQ(sent_frames(), 1);
    // With the other end closed, sending fails, and the loop must report that instead of waiting
    // out its schedule.
    adapter_.reset();
    EXPECT_EQ(arp_probe(ours_.get(), kOwn, ip("192.168.0.1"), ArpSchedule{}, &mac),
              ArpResult::Failed);
}

}  // namespace
