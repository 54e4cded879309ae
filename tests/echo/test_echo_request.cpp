// The bytes of an echo request, the Internet checksum and the reading of
// received datagrams in both socket forms.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <vector>

#include "common/clock.h"
#include "common/icmp_socket.h"
#include "tests/echo/fake_icmp.h"
#include "tests/support/seams.h"
#include "upgrade/tftp/echo_probe.h"

namespace {

uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}

// The checksum as RFC 1071 writes it: big-endian words, the result as it
// goes on the wire (high byte first).
std::vector<uint8_t> reference_checksum(const std::vector<uint8_t>& b)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < b.size(); i += 2)
        sum += (uint32_t{b[i]} << 8) | (i + 1 < b.size() ? b[i + 1] : 0);
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xffff);
    sum = ~sum & 0xffff;
    return {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)};
}

std::vector<uint8_t> stored(uint16_t checksum)
{
    std::vector<uint8_t> b(2);
    std::memcpy(b.data(), &checksum, 2);
    return b;
}

TEST(InetChecksum, Rfc1071Example)
{
    // RFC 1071 section 3: the sum of these words is ddf2, so the checksum
    // field carries 22 0d.
    const std::vector<uint8_t> b = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(stored(inet_checksum(b.data(), b.size())), (std::vector<uint8_t>{0x22, 0x0d}));
}

TEST(InetChecksum, MatchesTheReferenceOnEveryLength)
{
    uint32_t seed = 12345;
    for (size_t len : {0u, 1u, 2u, 3u, 7u, 8u, 45u, 321u, 1501u}) {
        std::vector<uint8_t> b(len);
        for (auto& x : b) {
            seed = seed * 1103515245u + 12345u;
            x = static_cast<uint8_t>(seed >> 16);
        }
        EXPECT_EQ(stored(inet_checksum(b.data(), b.size())), reference_checksum(b))
            << "length " << len;
    }
    // An odd last byte counts as the high byte of a word on the wire.
    const std::vector<uint8_t> one = {0xab};
    EXPECT_EQ(stored(inet_checksum(one.data(), 1)), (std::vector<uint8_t>{0x54, 0xff}));
    // Carries are folded back in: 500 words of ffff sum to ffff.
    const std::vector<uint8_t> ones(1000, 0xff);
    EXPECT_EQ(stored(inet_checksum(ones.data(), ones.size())), (std::vector<uint8_t>{0, 0}));
}

TEST(EchoRequest, TwoRequestsInARow)
{
    VirtualClock clock;
    TestSeams seams;
    seams.clock(clock);
    clock.advance(0x12345678 - clock.now_ms());
    FakeIcmp fake(clock, true);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, "192.168.0.1", &to.sin_addr);
    EXPECT_EQ(send_echo_request(fake, to), 45);
    clock.advance(0x0101);
    EXPECT_EQ(send_echo_request(fake, to), 45);
    seams.restore();

    ASSERT_EQ(fake.given.size(), 2u);
    const auto& a = fake.given[0];
    const auto& b = fake.given[1];
    for (const auto& r : fake.given) {
        ASSERT_EQ(r.size(), 45u);
        EXPECT_EQ(r[0], 8);  // echo request
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(le16(r, 4), le16(r, 6));  // identifier equals sequence
        EXPECT_EQ(r[8], 0);
        for (size_t i = 13; i < 45; ++i)
            EXPECT_EQ(r[i], 0x20 + (i - 13)) << "fill byte " << i;
        // The standard checksum, recomputed over the bytes as sent, is zero.
        EXPECT_EQ(reference_checksum(r), (std::vector<uint8_t>{0, 0}));
        EXPECT_EQ(inet_checksum(r.data(), r.size()), 0);
    }
    // Least significant byte first: one apart as little-endian numbers.
    EXPECT_EQ(static_cast<uint16_t>(le16(a, 4) + 1), le16(b, 4));
    EXPECT_EQ(static_cast<uint16_t>(le16(a, 6) + 1), le16(b, 6));
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 9, a.begin() + 13),
              (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(le32(b, 9), 0x12345678u + 0x0101u);
}

// Builds a raw datagram: IPv4 header of ihl words (options zero), then icmp.
std::vector<uint8_t> with_header(const std::vector<uint8_t>& icmp, int ihl = 5, uint8_t ttl = 63)
{
    std::vector<uint8_t> d(static_cast<size_t>(ihl) * 4, 0);
    d[0] = static_cast<uint8_t>(0x40 | ihl);
    const size_t total = d.size() + icmp.size();
    d[2] = static_cast<uint8_t>(total >> 8);
    d[3] = static_cast<uint8_t>(total);
    d[8] = ttl;
    d[9] = IPPROTO_ICMP;
    d.insert(d.end(), icmp.begin(), icmp.end());
    return d;
}

std::vector<uint8_t> echo_reply(uint16_t id, uint16_t seq, uint32_t timestamp)
{
    std::vector<uint8_t> m(45, 0);
    m[4] = static_cast<uint8_t>(id);
    m[5] = static_cast<uint8_t>(id >> 8);
    m[6] = static_cast<uint8_t>(seq);
    m[7] = static_cast<uint8_t>(seq >> 8);
    for (int i = 0; i < 4; ++i)
        m[9 + static_cast<size_t>(i)] = static_cast<uint8_t>(timestamp >> (8 * i));
    return m;
}

struct ReadFixture {
    EchoMatch match;
    sockaddr_in from{};
    ReadFixture(bool raw)
    {
        inet_pton(AF_INET, "192.168.0.1", &match.device);
        match.with_ip_header = raw;
        match.note_sent(7, 7);
        from.sin_family = AF_INET;
        from.sin_addr = match.device;
    }
};

TEST(ReadEchoReply, HeaderWithOptionsIsSkippedByItsLength)
{
    ReadFixture f(true);
    const auto d = with_header(echo_reply(7, 7, 0xa0b0c0d0), 7, 61);
    EchoReply r;
    ASSERT_TRUE(read_echo_reply(d.data(), d.size(), f.from, -1, f.match, &r));
    EXPECT_EQ(r.ttl, 61);
    EXPECT_EQ(r.timestamp, 0xa0b0c0d0u);
}

TEST(ReadEchoReply, DatagramFormTakesTheSocketsTtlAndTheKernelsIdentifier)
{
    ReadFixture f(false);
    f.match.kernel_id = 0x1234;
    auto m = echo_reply(0, 7, 99);
    m[4] = 0x12;  // network byte order, as the kernel writes it
    m[5] = 0x34;
    EchoReply r;
    ASSERT_TRUE(read_echo_reply(m.data(), m.size(), f.from, 57, f.match, &r));
    EXPECT_EQ(r.ttl, 57);
    EXPECT_EQ(r.timestamp, 99u);
    m[5] = 0x35;
    EXPECT_FALSE(read_echo_reply(m.data(), m.size(), f.from, 57, f.match, &r));
}

TEST(ParseIcmpDatagram, RefusesMalformedHeaders)
{
    const auto good = with_header(echo_reply(7, 7, 1));
    IcmpMessage m;
    ASSERT_TRUE(parse_icmp_datagram(good.data(), good.size(), true, &m));
    EXPECT_EQ(m.length, 45u);
    EXPECT_EQ(m.ttl, 63);

    struct Bad {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Bad bad[] = {
        {"version 6", 0, 0x65},
        {"header shorter than 20 bytes", 0, 0x44},
        {"header longer than the datagram", 0, 0x4f},
        {"total length shorter than the header", 3, 19},
        {"total length leaves 7 bytes of ICMP", 3, 27},
        {"not ICMP", 9, 17},
    };
    for (const Bad& b : bad) {
        auto d = good;
        d[b.at] = b.value;
        EXPECT_FALSE(parse_icmp_datagram(d.data(), d.size(), true, &m)) << b.what;
    }
    EXPECT_FALSE(parse_icmp_datagram(good.data(), 19, true, &m));
    EXPECT_FALSE(parse_icmp_datagram(good.data() + 20, 7, false, &m));
    EXPECT_TRUE(parse_icmp_datagram(good.data() + 20, 8, false, &m));
    EXPECT_EQ(m.ttl, -1);
}

}  // namespace
