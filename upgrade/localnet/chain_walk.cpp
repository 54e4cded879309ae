#include "upgrade/localnet/chain_walk.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <map>
#include <set>

namespace {

constexpr int kJumpDepthMax = 16;

// Three-valued: whether a match holds for the datagram.
enum class Holds { No, Yes, Maybe };

Holds both(Holds a, Holds b)
{
    if (a == Holds::No || b == Holds::No)
        return Holds::No;
    if (a == Holds::Maybe || b == Holds::Maybe)
        return Holds::Maybe;
    return Holds::Yes;
}

Holds negated(Holds h, bool negate)
{
    if (!negate || h == Holds::Maybe)
        return h;
    return h == Holds::Yes ? Holds::No : Holds::Yes;
}

// The items of a value: "a", "a,b", "{ a, b }".
std::vector<std::string> items_of(std::string value)
{
    if (!value.empty() && value.front() == '{')
        value = value.substr(1, value.size() - 2);
    std::vector<std::string> items;
    std::string item;
    for (char c : value + ",") {
        if (c == ',') {
            item = ruleset_trimmed(item);
            if (!item.empty())
                items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

Holds any_item(const std::string& value, bool (*fits)(const std::string&, const InboundDatagram&),
               const InboundDatagram& d)
{
    if (value.empty() || value[0] == '@' || value[0] == '$')
        return Holds::Maybe;
    for (const std::string& item : items_of(value))
        if (fits(item, d))
            return Holds::Yes;
    return Holds::No;
}

bool address_fits(const std::string& item, const InboundDatagram& d)
{
    const size_t slash = item.find('/');
    const size_t dash = item.find('-');
    in_addr a{}, b{};
    if (dash != std::string::npos) {
        if (inet_pton(AF_INET, item.substr(0, dash).c_str(), &a) != 1 ||
            inet_pton(AF_INET, item.substr(dash + 1).c_str(), &b) != 1)
            return false;
        return ntohl(a.s_addr) <= d.source && d.source <= ntohl(b.s_addr);
    }
    if (inet_pton(AF_INET, item.substr(0, slash).c_str(), &a) != 1)
        return false;
    const int bits = slash == std::string::npos ? 32 : std::atoi(item.c_str() + slash + 1);
    if (bits <= 0)
        return bits == 0;
    const uint32_t mask = bits >= 32 ? 0xffffffffu : ~(0xffffffffu >> bits);
    return (ntohl(a.s_addr) & mask) == (d.source & mask);
}

bool port_fits(const std::string& item, const InboundDatagram& d)
{
    const size_t dash = item.find('-');
    const long low = std::atol(item.c_str());
    const long high = dash == std::string::npos ? low : std::atol(item.c_str() + dash + 1);
    return low <= d.port && d.port <= high;
}

bool is_new_state(const std::string& item, const InboundDatagram&) { return item == "new"; }

bool is_udp(const std::string& item, const InboundDatagram&)
{
    return item == "udp" || item == "17";
}

bool is_ipv4(const std::string& item, const InboundDatagram&) { return item == "ipv4"; }

// The fields whose value the walk compares with the datagram.
struct FieldTest {
    const char* selector;
    const char* field;
    bool (*fits)(const std::string&, const InboundDatagram&);
};
constexpr FieldTest kFieldTests[] = {
    {"ip", "saddr", address_fits}, {"ip", "protocol", is_udp},  {"udp", "dport", port_fits},
    {"ct", "state", is_new_state}, {"meta", "l4proto", is_udp}, {"meta", "nfproto", is_ipv4},
};

// Words that begin a match, a statement or a verdict.
const std::set<std::string> kLeadWords = {
    "ip",      "ip6",     "udp",      "tcp",     "sctp",   "dccp",    "udplite",  "icmp",
    "icmpv6",  "igmp",    "th",       "ct",      "meta",   "iif",     "iifname",  "oif",
    "oifname", "fib",     "ether",    "vlan",    "arp",    "rt",      "socket",   "osf",
    "ipsec",   "numgen",  "jhash",    "counter", "log",    "comment", "limit",    "quota",
    "accept",  "drop",    "reject",   "jump",    "goto",   "return",  "continue", "queue",
    "notrack", "mark",    "nftrace",  "dup",     "fwd",    "tproxy",  "synproxy", "masquerade",
    "snat",    "dnat",    "redirect", "flow",    "set",    "update",  "add",      "delete",
    "pkttype", "l4proto", "iiftype",  "skuid",   "skgid",  "cgroup",  "@th",      "ah",
    "esp",     "comp",    "ip6ext",   "exthdr",  "tcpopt", "hbh",     "rt0",      "rt2",
    "srh",     "frag",    "dst",      "mh",      "secmark"};

bool is_lead(const std::string& w) { return kLeadWords.count(w) > 0; }

// One match (its words, from the selector on) against the datagram.
Holds match_holds(const std::vector<std::string>& m, const InboundDatagram& d)
{
    const std::string& s = m[0];
    // A set of statements that only change the packet or count it.
    for (const std::string& w : m)
        if (w == "set")
            return Holds::Yes;
    if (s == "ip6" || s == "tcp" || s == "sctp" || s == "dccp" || s == "udplite" || s == "icmp" ||
        s == "icmpv6" || s == "igmp" || s == "arp" || s == "ah" || s == "esp" || s == "comp")
        return Holds::No;
    size_t i = 2;
    const bool negate = m.size() > i && m[i] == "!=";
    if (m.size() > i && (m[i] == "==" || m[i] == "!="))
        ++i;
    const std::string value = m.size() > i ? m[i] : "";
    const std::string field = m.size() > 1 ? m[1] : "";
    if (m.size() == i + 1)
        for (const FieldTest& t : kFieldTests)
            if (s == t.selector && field == t.field)
                return negated(any_item(value, t.fits, d), negate);
    if ((s == "iif" || s == "iifname") && m.size() >= 2) {
        size_t j = 1;
        const bool ne = m[j] == "!=";
        if (m[j] == "==" || m[j] == "!=")
            ++j;
        if (m.size() == j + 1 && (m[j] == "lo" || m[j] == "\"lo\""))
            return negated(Holds::No, ne);
    }
    return Holds::Maybe;
}

enum class Verdict { None, Accept, Drop, Jump, Goto, Return };

struct ReadRule {
    Holds holds = Holds::Yes;
    Verdict verdict = Verdict::None;
    std::string target;
};

ReadRule read_rule(const std::string& text, const InboundDatagram& d)
{
    ReadRule r;
    const std::vector<std::string> w = ruleset_words(text);
    for (size_t i = 0; i < w.size();) {
        const std::string& t = w[i];
        if (t == "accept") {
            r.verdict = Verdict::Accept;
            return r;
        }
        if (t == "drop" || t == "reject" || t == "queue") {
            r.verdict = Verdict::Drop;
            return r;
        }
        if ((t == "jump" || t == "goto") && i + 1 < w.size()) {
            r.verdict = t == "jump" ? Verdict::Jump : Verdict::Goto;
            r.target = w[i + 1];
            return r;
        }
        if (t == "return") {
            r.verdict = Verdict::Return;
            return r;
        }
        if (t == "comment") {
            i += 2;
            continue;
        }
        size_t end = i + 1;
        while (end < w.size() && !is_lead(w[end]))
            ++end;
        if (t == "counter" || t == "log" || t == "notrack" || t == "continue") {
            i = end;
            continue;
        }
        const std::vector<std::string> m(w.begin() + static_cast<long>(i),
                                         w.begin() + static_cast<long>(end));
        r.holds = both(r.holds, is_lead(t) ? match_holds(m, d) : Holds::Maybe);
        i = end;
    }
    return r;
}

enum class Walk { Accept, Drop, End };

const RulesetChain* find_chain(const RulesetTable& table, const std::string& name)
{
    for (const RulesetChain& c : table.chains)
        if (c.name == name)
            return &c;
    return nullptr;
}

// What walking each chain gave, so that a chain reached by many jumps is
// walked once (a ruleset of jumps upon jumps stays linear).
using WalkMemo = std::map<const RulesetChain*, Walk>;

Walk walk_rules(const RulesetTable& table, const RulesetChain& chain, const InboundDatagram& d,
                int depth, WalkMemo& memo);

Walk walk_chain(const RulesetTable& table, const RulesetChain& chain, const InboundDatagram& d,
                int depth, WalkMemo& memo)
{
    if (depth > kJumpDepthMax)
        return Walk::Drop;
    if (const auto known = memo.find(&chain); known != memo.end())
        return known->second;
    const Walk w = walk_rules(table, chain, d, depth, memo);
    memo[&chain] = w;
    return w;
}

Walk walk_rules(const RulesetTable& table, const RulesetChain& chain, const InboundDatagram& d,
                int depth, WalkMemo& memo)
{
    for (const RulesetRule& rule : chain.rules) {
        const ReadRule r = read_rule(rule.text, d);
        if (r.holds == Holds::No)
            continue;
        const bool sure = r.holds == Holds::Yes;
        switch (r.verdict) {
        case Verdict::None:
            break;
        case Verdict::Accept:
            if (sure)
                return Walk::Accept;
            break;
        case Verdict::Drop:
            return Walk::Drop;
        case Verdict::Jump:
        case Verdict::Goto: {
            const RulesetChain* target = find_chain(table, r.target);
            const Walk w = target ? walk_chain(table, *target, d, depth + 1, memo) : Walk::Drop;
            if (w == Walk::Drop)
                return Walk::Drop;
            if (sure && (w == Walk::Accept || r.verdict == Verdict::Goto))
                return w;
            break;
        }
        case Verdict::Return:
            if (sure)
                return Walk::End;
            break;
        }
    }
    return Walk::End;
}

}  // namespace

std::vector<ChainRef> dropping_input_chains(const std::vector<RulesetTable>& ruleset,
                                            const InboundDatagram& datagram)
{
    std::vector<ChainRef> dropping;
    for (const RulesetTable& table : ruleset) {
        if (table.family != "ip" && table.family != "inet")
            continue;
        for (const RulesetChain& chain : table.chains) {
            if (chain.hook != "input" || chain.type != "filter")
                continue;
            WalkMemo memo;
            const Walk w = walk_chain(table, chain, datagram, 0, memo);
            if (w == Walk::Drop || (w == Walk::End && chain.policy == "drop"))
                dropping.push_back({table.family, table.name, chain.name});
        }
    }
    return dropping;
}
