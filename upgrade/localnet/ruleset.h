#pragma once
// The PC's nftables ruleset as `nft -a list ruleset` prints it, read into
// tables, chains and rules, and the question whether an input filter would
// drop a new UDP datagram from the device. Pure functions: the text comes
// from libnftables (firewall.h) or from a test.
#include <cstdint>
#include <string>
#include <vector>

struct RulesetRule {
    std::string text;  // without the handle comment
    uint64_t handle = 0;
};

struct RulesetChain {
    std::string name;
    std::string type;    // "filter", ... ; empty for a regular chain
    std::string hook;    // "input", ... ; empty for a regular chain
    std::string policy;  // "accept" or "drop"; empty for a regular chain
    std::vector<RulesetRule> rules;
};

struct RulesetTable {
    std::string family;
    std::string name;
    std::vector<RulesetChain> chains;
};

// Tables with their chains and rules. Sets, maps, ct objects and flowtables
// are skipped; text it cannot read is skipped line by line.
std::vector<RulesetTable> parse_ruleset(const std::string& text);

// A new UDP datagram that the device sends to this PC.
struct InboundDatagram {
    uint32_t source = 0;  // IPv4 address, host byte order
    uint16_t port = 0;    // destination port
};

// A chain by its full name, as nft commands take it.
struct ChainRef {
    std::string family, table, chain;
};

// The input filter base chains (families ip and inet) that would drop the
// datagram. A chain is read from its head: a rule whose every match is
// known to hold for the datagram ends the walk with its verdict (jumps and
// gotos followed); a drop or reject whose matches might hold counts as a
// drop; an accept whose matches might not hold does not count; the end of
// the chain gives its policy. So a chain is rather taken for dropping than
// for letting through: the person is then asked once more than needed,
// never once too few.
std::vector<ChainRef> dropping_input_chains(const std::vector<RulesetTable>& ruleset,
                                            const InboundDatagram& datagram);

// The tag in a rule's `comment "..."`, or "" when it has none.
std::string rule_comment(const std::string& rule_text);
