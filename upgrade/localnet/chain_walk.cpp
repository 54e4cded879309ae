/*
 * Finds the input filter chains that would, or might, drop a given UDP datagram over IPv4. Each
 * match is judged Yes, No or Maybe, read_rule folds a rule's matches into one such value with a
 * verdict, and walk_rules follows the rules and jumps in order. Doubt leans towards a drop: an
 * uncertain drop counts, while an uncertain accept or return is passed over. A chain that ends
 * without a verdict falls back on its policy.
 */
#include "upgrade/localnet/chain_walk.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <map>

namespace {

constexpr int kJumpDepthMax = 16;

// Three-valued: whether a match holds for the datagram.
enum class Holds { No, Yes, Maybe };

// A logical and in which No outweighs Maybe: one failed match settles the rule, whatever the
// unreadable ones are.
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
    // The opposite of an unknown is still unknown.
    if (!negate || h == Holds::Maybe)
        return h;
    return h == Holds::Yes ? Holds::No : Holds::Yes;
}

// Whether any item of a match's values fits the datagram; a named set
// ("@name") or a variable is not looked into.
Holds any_item(const std::vector<std::string>& values,
               bool (*fits)(const std::string&, const InboundDatagram&), const InboundDatagram& d)
{
    if (values.empty())
        return Holds::Maybe;
    // Checked for the whole list before comparing, so one item that cannot be looked into makes
    // the result Maybe even where another item would fit.
    for (const std::string& item : values)
        if (item.empty() || item[0] == '@' || item[0] == '$')
            return Holds::Maybe;
    for (const std::string& item : values)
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
        // d.source is in host byte order; ntohl brings both ends to the same order, so the range
        // compares numerically, ends included.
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
    // atol stops at the dash: "5000-5010" gives 5000 here and 5010 below, while a single port is a
    // range of one.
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
    const char* key;
    bool (*fits)(const std::string&, const InboundDatagram&);
};
constexpr FieldTest kFieldTests[] = {
    {"ip saddr", address_fits}, {"ip protocol", is_udp},  {"udp dport", port_fits},
    {"ct state", is_new_state}, {"meta l4proto", is_udp}, {"meta nfproto", is_ipv4},
};

// Headers a UDP datagram over IPv4 does not have: a match on one of their
// fields never holds, negated or not (nft adds the protocol's own match).
constexpr const char* kOtherHeaders[] = {"ip6",    "tcp",  "sctp", "dccp", "udplite", "icmp",
                                         "icmpv6", "igmp", "arp",  "ah",   "esp",     "comp"};

// One match against the datagram.
Holds match_holds(const RuleMatch& m, const InboundDatagram& d)
{
    const std::string header = m.key.substr(0, m.key.find(' '));
    for (const char* other : kOtherHeaders)
        if (header == other)
            return Holds::No;
    // "in" is how a flag match such as ct state is listed.
    const bool negate = m.op == "!=";
    if (!m.readable || (m.op != "==" && m.op != "in" && !negate))
        return Holds::Maybe;
    for (const FieldTest& t : kFieldTests)
        if (m.key == t.key)
            return negated(any_item(m.values, t.fits, d), negate);
    // The datagram is taken as not arriving on loopback: a match on "lo" fails and its negation
    // holds.
    if ((m.key == "meta iif" || m.key == "meta iifname") && m.values.size() == 1 &&
        m.values[0] == "lo")
        return negated(Holds::No, negate);
    return Holds::Maybe;
}

enum class Verdict { None, Accept, Drop, Jump, Goto, Return };

struct ReadRule {
    Holds holds = Holds::Yes;
    Verdict verdict = Verdict::None;
    std::string target;
};

// Steps are read up to the first verdict. A fitting port, an unknown step and then accept give
// Yes, Maybe and so Maybe with Accept, which walk_rules does not rely on.
ReadRule read_rule(const RulesetRule& rule, const InboundDatagram& d)
{
    ReadRule r;
    for (const RuleStep& step : rule.steps) {
        switch (step.kind) {
        case RuleStepKind::Match:
            r.holds = both(r.holds, match_holds(step.match, d));
            break;
        case RuleStepKind::Statement:
            break;
        case RuleStepKind::Unknown:
            r.holds = both(r.holds, Holds::Maybe);
            break;
        case RuleStepKind::Accept:
            r.verdict = Verdict::Accept;
            return r;
        case RuleStepKind::Drop:
            r.verdict = Verdict::Drop;
            return r;
        case RuleStepKind::Jump:
        case RuleStepKind::Goto:
            r.verdict = step.kind == RuleStepKind::Jump ? Verdict::Jump : Verdict::Goto;
            r.target = step.target;
            return r;
        case RuleStepKind::Return:
            r.verdict = Verdict::Return;
            return r;
        }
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
    // The starting chain has depth 0, so 17 is the first depth refused. This also ends a cycle of
    // jumps, which the memo cannot catch because a chain is entered there only after its walk
    // returns.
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
        const ReadRule r = read_rule(rule, d);
        if (r.holds == Holds::No)
            continue;
        const bool sure = r.holds == Holds::Yes;
        switch (r.verdict) {
        case Verdict::None:
            break;
        case Verdict::Accept:
            // An accept that only might apply must not hide a drop further down.
            if (sure)
                return Walk::Accept;
            break;
        case Verdict::Drop:
            // Taken for Maybe as well as Yes, since rules that surely fail were skipped above.
            return Walk::Drop;
        case Verdict::Jump:
        case Verdict::Goto: {
            const RulesetChain* target = find_chain(table, r.target);
            // A target that the table does not list cannot be followed and counts as a drop.
            const Walk w = target ? walk_chain(table, *target, d, depth + 1, memo) : Walk::Drop;
            if (w == Walk::Drop)
                return Walk::Drop;
            // After a sure jump that ends without a verdict the next rule is read, but a goto does
            // not come back, so its End becomes this chain's result. An uncertain one changes
            // nothing unless it drops.
            if (sure && (w == Walk::Accept || r.verdict == Verdict::Goto))
                return w;
            break;
        }
        case Verdict::Return:
            // End sends a jumped-to chain back to its caller and a starting chain to its policy.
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
            // Fresh for each starting chain and shared by the jumps below it.
            WalkMemo memo;
            const Walk w = walk_chain(table, chain, datagram, 0, memo);
            // With policy "drop", a chain is reported unless a rule surely accepts the datagram.
            if (w == Walk::Drop || (w == Walk::End && chain.policy == "drop"))
                dropping.push_back({table.family, table.name, chain.name});
        }
    }
    return dropping;
}
