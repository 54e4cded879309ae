/*
 * Turns request text into a NetRequest and back. Parsing checks length and characters, splits the
 * text into words, and picks a form by the first word; the helpers then check the word count and
 * read numbers and addresses strictly. Formatting writes the same words in the same order, so a
 * new form has to be added to both directions.
 */
#include "common/net_request.h"

#include <arpa/inet.h>

namespace {

// Splits at each single space. Two spaces in a row, or one at either end, give an empty word,
// which fits none of the forms. Even empty text gives one word, so w[0] exists for the caller.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t from = 0;
    while (from <= text.size()) {
        const size_t space = text.find(' ', from);
        const size_t end = space == std::string_view::npos ? text.size() : space;
        words.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return words;
}

// Writes *out only on success. "0" is accepted, "07" is not.
bool decimal(std::string_view word, uint32_t max, uint32_t* out)
{
    if (word.empty() || word.size() > 10 || (word.size() > 1 && word[0] == '0'))
        return false;
    // Ten digits can reach 9999999999, which overflows 32 bits but not 64, so the comparison with
    // max sees the true value.
    uint64_t n = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    if (n > max)
        return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

bool dotted(std::string_view word, in_addr* out)
{
    if (word.size() > 15)
        return false;
    const std::string text(word);
    return inet_pton(AF_INET, text.c_str(), out) == 1;
}

// Reads the words from index from to the end as ports: one or two of them, each 1 to 65535.
bool ports(const std::vector<std::string_view>& w, size_t from, NetRequest* out)
{
    if (w.size() <= from || w.size() > from + 2)
        return false;
    for (size_t i = from; i < w.size(); ++i) {
        uint32_t port = 0;
        if (!decimal(w[i], 65535, &port) || port == 0)
            return false;
        out->ports.push_back(static_cast<uint16_t>(port));
    }
    return true;
}

bool parse_socket(const std::vector<std::string_view>& w, NetRequest* r)
{
    r->op = NetOp::Socket;
    if (w.size() == 2 && w[1] == "icmp")
        r->socket = NetSocketKind::Icmp;
    else if (w.size() == 2 && w[1] == "tftp-server")
        r->socket = NetSocketKind::TftpServer;
    else if (w.size() == 3 && w[1] == "adapter-udp")
        r->socket = NetSocketKind::AdapterUdp;
    else if ((w.size() == 3 || w.size() == 4) && w[1] == "adapter-packet")
        r->socket = NetSocketKind::AdapterPacket;
    else
        return false;
    // Only adapter-packet gets here with four words. Adapter 0 is refused because 0 in onAdapter
    // already means the chosen adapter. "socket adapter-packet 2054 3" gives number 2054 and
    // onAdapter 3.
    if (w.size() == 4 && (!decimal(w[3], 0x7fffffff, &r->onAdapter) || r->onAdapter == 0))
        return false;
    // The two-word kinds carry no number, so w[2] is read only when it exists.
    return w.size() == 2 || decimal(w[2], 65535, &r->number);
}

bool parse_address(const std::vector<std::string_view>& w, NetRequest* r)
{
    uint32_t prefix = 0;
    if (w.size() == 5 && w[1] == "add") {
        r->op = NetOp::AddressAdd;
        if (!decimal(w[4], 0xffffffffu, &r->number))
            return false;
    } else if (w.size() == 4 && w[1] == "remove") {
        r->op = NetOp::AddressRemove;
    } else {
        return false;
    }
    if (!dotted(w[2], &r->address) || !decimal(w[3], 32, &prefix))
        return false;
    r->prefix = static_cast<int>(prefix);
    return true;
}

bool parse_firewall(const std::vector<std::string_view>& w, NetRequest* r)
{
    if (w.size() == 2 && w[1] == "remove") {
        r->op = NetOp::FirewallRemove;
        return true;
    }
    // Exactly three words, so one port; allow below leaves the upper limit of two to ports().
    if (w.size() == 3 && w[1] == "dropping") {
        r->op = NetOp::FirewallDropping;
        return ports(w, 2, r);
    }
    if (w.size() >= 3 && w[1] == "allow") {
        r->op = NetOp::FirewallAllow;
        return ports(w, 2, r);
    }
    return false;
}

std::string dotted_text(in_addr a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// Fills a local request and copies it out only when the whole text fits a form, so a refused text
// leaves *out as it was.
bool parse_net_request(std::string_view text, NetRequest* out)
{
    if (text.empty() || text.size() > 200)
        return false;
    // Refuses control characters, NUL included, and bytes above 126. Where char is signed those
    // from 128 up are negative and fail the first test, otherwise the second.
    for (char c : text)
        if (c < ' ' || c > '~')
            return false;
    const std::vector<std::string_view> w = words_of(text);
    NetRequest r;
    bool ok = false;
    if (w[0] == "device" && w.size() == 2) {
        r.op = NetOp::Device;
        ok = dotted(w[1], &r.address);
    } else if (w[0] == "adapter" && w.size() == 2) {
        r.op = NetOp::Adapter;
        ok = decimal(w[1], 0x7fffffff, &r.number) && r.number > 0;
    } else if (w[0] == "socket") {
        ok = parse_socket(w, &r);
    } else if (w[0] == "address") {
        ok = parse_address(w, &r);
    } else if (w[0] == "neighbour" && w.size() == 2 && w[1] == "forget") {
        r.op = NetOp::NeighbourForget;
        ok = true;
    } else if (w[0] == "conntrack" && w.size() == 2 && w[1] == "add") {
        r.op = NetOp::ConntrackAdd;
        ok = true;
    } else if (w[0] == "firewall") {
        ok = parse_firewall(w, &r);
    }
    if (ok)
        *out = r;
    return ok;
}

std::string format_net_request(const NetRequest& r)
{
    // Indexed by the value of NetSocketKind, so the order must follow that enum.
    static const char* const kSockets[] = {"icmp", "tftp-server", "adapter-udp", "adapter-packet"};
    std::string ports;
    // The space goes before each port, so the list can be appended directly to the verb.
    for (uint16_t p : r.ports)
        ports += " " + std::to_string(p);
    switch (r.op) {
    case NetOp::Device:
        return "device " + dotted_text(r.address);
    case NetOp::Adapter:
        return "adapter " + std::to_string(r.number);
    case NetOp::Socket: {
        std::string text = std::string("socket ") + kSockets[static_cast<int>(r.socket)];
        if (r.socket == NetSocketKind::AdapterUdp || r.socket == NetSocketKind::AdapterPacket)
            text += " " + std::to_string(r.number);
        // An adapter of 0 is left out, and the parser's default of 0 restores it.
        if (r.socket == NetSocketKind::AdapterPacket && r.onAdapter != 0)
            text += " " + std::to_string(r.onAdapter);
        return text;
    }
    case NetOp::AddressAdd:
        return "address add " + dotted_text(r.address) + " " + std::to_string(r.prefix) + " " +
               std::to_string(r.number);
    case NetOp::AddressRemove:
        return "address remove " + dotted_text(r.address) + " " + std::to_string(r.prefix);
    case NetOp::NeighbourForget:
        return "neighbour forget";
    case NetOp::ConntrackAdd:
        return "conntrack add";
    case NetOp::FirewallDropping:
        return "firewall dropping" + ports;
    case NetOp::FirewallAllow:
        return "firewall allow" + ports;
    case NetOp::FirewallRemove:
        return "firewall remove";
    }
    return "";
}
