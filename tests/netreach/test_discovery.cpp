// The discovery datagram, as bytes off the wire.
#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <string>
#include <vector>

#include "common/rtnl.h"
#include "netreach/discovery.h"

namespace {

// Checks, without sockets or kernel tables, the decisions that let a datagram name the device.
// parse_discovery_datagram extracts the address from the bytes, refused_device_address weighs it
// against the PC's own addresses, and refused_sender weighs it against the source, the expected
// address and the current route. The last two report a refusal, so acceptance is a null pointer
// from the one and an empty string from the other. Each test runs a table of rows through one
// function and names the failing row in its message.
struct Case {
    const char* what;
    std::string bytes;
    const char* address;  // nullptr: no match
};

std::string with_field(const std::string& magic, const std::string& field, size_t size = 26)
{
    std::string d = magic + field;
    d.resize(std::max(size, d.size()), '\0');
    return d;
}

TEST(DiscoveryDatagram, MagicAndAddressField)
{
    // Some rows guard against lenient reading. In "192.168.100.10199999" the first 15 characters
    // form a valid address, so cutting the field to the length of an address would wrongly match.
    const Case cases[] = {
        {"magic and address", with_field("QuEnBy", "10.0.0.138"), "10.0.0.138"},
        {"device data after the field", with_field("QuEnBy", "10.0.0.138") + "board-7",
         "10.0.0.138"},
        {"no magic", with_field("QUENBY", "10.0.0.138"), nullptr},
        {"magic in other letter case", with_field("quenby", "10.0.0.138"), nullptr},
        {"magic only", "QuEnBy", nullptr},
        {"shorter than the magic", "QuEn", nullptr},
        {"field shorter than 20 bytes, no NUL", "QuEnBy10.0.0.138", "10.0.0.138"},
        {"20 characters without NUL", "QuEnBy" + std::string("10.0.0.138          ") + "x",
         nullptr},
        {"20 characters, the first 15 an address", "QuEnBy192.168.100.10199999", nullptr},
        {"number over 255", with_field("QuEnBy", "10.0.0.256"), nullptr},
        {"three numbers", with_field("QuEnBy", "10.0.138"), nullptr},
        {"five numbers", with_field("QuEnBy", "10.0.0.1.2"), nullptr},
        {"leading zero", with_field("QuEnBy", "10.0.0.013"), nullptr},
        {"sign", with_field("QuEnBy", "10.0.0.+1"), nullptr},
        {"blank inside", with_field("QuEnBy", "10.0.0. 1"), nullptr},
        {"empty field", with_field("QuEnBy", ""), nullptr},
        {"highest", with_field("QuEnBy", "255.255.255.255"), "255.255.255.255"},
    };
    for (const Case& c : cases) {
        // Refilled for each row, so that a rejected datagram can be seen to leave the caller's
        // buffer untouched.
        char address[kDeviceAddressSize] = "unchanged";
        const bool matched = parse_discovery_datagram(
            reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), address);
        EXPECT_EQ(matched, c.address != nullptr) << c.what;
        EXPECT_STREQ(address, c.address ? c.address : "unchanged") << c.what;
    }
}

TEST(DiscoveryDatagram, OnlyAUnicastHostOffThePcIsAccepted)
{
    std::vector<LocalAddress> pc(2);
    pc[0].text = "192.168.0.100";
    pc[0].prefix = 24;
    pc[1].text = "10.1.2.3";
    pc[1].prefix = 31;  // a point-to-point pair: both addresses are hosts
    const struct {
        const char* address;
        bool accepted;
    } cases[] = {
        {"192.168.0.1", true},      {"10.0.0.138", true},     {"10.1.2.2", true},
        {"192.168.0.0", false},     {"192.168.0.255", false}, {"192.168.0.100", false},
        {"10.1.2.3", false},        {"127.0.0.1", false},     {"127.8.9.10", false},
        {"0.0.0.0", false},         {"224.0.0.1", false},     {"239.255.255.250", false},
        {"255.255.255.255", false}, {"240.0.0.1", false},     {"not an address", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refused_device_address(c.address, pc) == nullptr, c.accepted) << c.address;
}

}  // namespace

namespace {

// Who may name the device: the sender of its own address, the one upgrade
// gave where it gave one, and on a run by hand only an address the PC does
// not already route elsewhere.
TEST(DiscoveryDatagram, SenderAndRouteDecideWhetherItCounts)
{
    constexpr uint8_t kOurs = 76;
    const RouteTo onLink{2, false, RTN_UNICAST, RTPROT_KERNEL, 24};
    const RouteTo otherLink{3, false, RTN_UNICAST, RTPROT_KERNEL, 24};
    const RouteTo viaRouter{2, true, RTN_UNICAST, RTPROT_STATIC, 0};
    // Differs from ourOwn in protocol as well as link: a /32 route with another protocol number
    // belongs to someone else and blocks the address, while one left by an earlier check does not.
    const RouteTo hostRoute{2, false, RTN_UNICAST, RTPROT_STATIC, 32};
    // Neither a host route nor through a router; its type alone must cause the refusal, which
    // carries the same wording.
    const RouteTo blackhole{0, false, RTN_BLACKHOLE, RTPROT_STATIC, 24};
    const RouteTo ourOwn{3, false, RTN_UNICAST, kOurs, 32};
    const std::string elsewhere = "routed by this PC through a router or by another's host route";
    // An empty expected means a run by hand, a null route means the PC has none to the address,
    // and an empty refusal means accepted.
    const struct {
        const char *address, *source, *expected;
        const RouteTo* route;
        std::string refusal;
    } cases[] = {
        {"192.168.0.1", "192.168.0.1", "", &onLink, ""},
        // Two links of one network: the datagram tells which one.
        {"192.168.0.1", "192.168.0.1", "", &otherLink, ""},
        {"10.0.0.138", "10.0.0.138", "", nullptr, ""},
        {"10.0.0.138", "10.0.0.138", "", &ourOwn, ""},
        {"10.0.0.138", "192.168.0.1", "", nullptr, "not the address of its sender, 192.168.0.1"},
        {"9.9.9.9", "9.9.9.9", "", &viaRouter, elsewhere},
        {"203.0.113.5", "203.0.113.5", "", &hostRoute, elsewhere},
        {"9.9.9.9", "9.9.9.9", "", &blackhole, elsewhere},
        // The address upgrade was given is the person's: taken however the
        // PC routes it, but only from itself.
        {"10.0.0.138", "10.0.0.138", "10.0.0.138", &viaRouter, ""},
        {"192.168.0.77", "192.168.0.77", "192.168.0.1", &onLink,
         "not the device address that upgrade was given, 192.168.0.1"},
        {"192.168.0.1", "192.168.0.77", "192.168.0.1", &onLink,
         "not the address of its sender, 192.168.0.77"},
    };
    // The refusal is compared as whole text, so a change of wording must be made here too.
    for (const auto& c : cases)
        EXPECT_EQ(refused_sender(c.address, c.source, c.expected, c.route, kOurs), c.refusal)
            << c.address << " from " << c.source << " expecting '" << c.expected << "'";
}

}  // namespace
