// The discovery datagram, as bytes off the wire.
#include <gtest/gtest.h>

#include <string>

#include "netreach/discovery.h"

namespace {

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
        char address[kDeviceAddressSize] = "unchanged";
        const bool matched = parse_discovery_datagram(
            reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), address);
        EXPECT_EQ(matched, c.address != nullptr) << c.what;
        EXPECT_STREQ(address, c.address ? c.address : "unchanged") << c.what;
    }
}

}  // namespace
