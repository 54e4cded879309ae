#pragma once
// The PC's nftables ruleset as libnftables lists it in JSON (`nft -j list
// ruleset`, libnftables-json(5)), read into tables, chains and rules
// (chain_walk.h asks them about a datagram). Pure functions: the text comes
// from libnftables (firewall.h) or from a test.
#include <cstdint>
#include <string>
#include <vector>

// One match of a rule, as `ip saddr != 10.0.0.0/8`.
struct RuleMatch {
    // "ip saddr", "udp dport", "ct state", "meta l4proto", "meta iif", ...;
    // empty for what is not one field (a concatenation, a raw payload).
    std::string key;
    std::string op;  // "==", "!=", "in", ...
    // "192.168.0.1", "10.0.0.0/8", "10.0.0.1-10.0.0.9", "69", "60000-62000",
    // "udp", "@set"; the items of a set each on their own.
    std::vector<std::string> values;
    bool readable = true;  // false: a right side of a kind not read
};

enum class RuleStepKind {
    Match,
    Statement,  // counts, logs or changes the packet; ends nothing
    Unknown,    // may or may not let the packet go on (limit, quota, ...)
    Accept,
    Drop,  // drop, reject, queue, a verdict map that holds one
    Jump,
    Goto,
    Return,
};

struct RuleStep {
    RuleStepKind kind = RuleStepKind::Unknown;
    RuleMatch match;     // Match
    std::string target;  // Jump, Goto
};

struct RulesetRule {
    std::vector<RuleStep> steps;
    std::string comment;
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

// Tables with their chains and rules, in the listing's order. Sets, maps,
// ct objects and flowtables are skipped, and so is every object it cannot
// read (a rule of a chain not listed, a field of the wrong type). Empty when
// the text is not JSON.
std::vector<RulesetTable> parse_ruleset(const std::string& json);
