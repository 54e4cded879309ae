#pragma once
// The ARP probe of RFC 5227: an ARP request for the device's address whose
// sender protocol address is 0.0.0.0, so that asking changes no host's
// neighbour table. It finds which adapter the device is cabled to and the
// device's MAC address, and whether an address is free before it is taken.
//
// The frames are whole Ethernet frames, as a packet socket of type SOCK_RAW
// for ETH_P_ARP bound to one adapter sends and receives them; the socket
// itself needs CAP_NET_RAW and comes from whoever holds it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

#include "common/adapters.h"

constexpr std::size_t kArpFrameSize = 42;  // Ethernet header and the ARP body
using ArpFrame = std::array<uint8_t, kArpFrameSize>;

// The probe from sender (the adapter's MAC) for target, to the broadcast address.
ArpFrame build_arp_probe(const MacAddress& sender, in_addr target);

// Whether frame (as received, padding allowed) is an ARP packet sent by
// target: a reply to a probe, or target's own request or announcement. Its
// sender MAC goes to *mac. Anything short, of another kind or from another
// host gives false.
bool parse_arp_answer(const uint8_t* frame, std::size_t size, in_addr target, MacAddress* mac);

struct ArpSchedule {
    int probes = 3;              // requests sent, at most
    uint32_t intervalMs = 1000;  // between two requests
    uint32_t lastWaitMs = 1000;  // for an answer after the last one
    uint32_t pollStepMs = 20;    // how often the socket is looked at while waiting
};

enum class ArpResult { Answered, Silent, Stopped, Failed };

// Sends the probes for target from own on fd (the packet socket bound to the
// adapter) on the schedule, and reads what comes back until an answer from
// target arrives. Time runs on the installed clock (common/clock.h) and the
// calling thread's stop request ends the wait. Failed (errno set) when fd
// refuses a send or a read.
ArpResult arp_probe(int fd, const MacAddress& own, in_addr target, const ArpSchedule& schedule,
                    MacAddress* mac);
