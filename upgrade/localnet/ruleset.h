#pragma once
// The PC's nftables ruleset as `nft -a list ruleset` prints it, read into
// tables, chains and rules (chain_walk.h asks them about a datagram). Pure
// functions: the text comes from libnftables (firewall.h) or from a test.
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

// Words of a line; a quoted text and a { ... } group are one word each.
std::vector<std::string> ruleset_words(const std::string& line);
// text without the blanks (spaces, tabs, CR) around it.
std::string ruleset_trimmed(const std::string& text);

// The tag in a rule's `comment "..."`, or "" when it has none.
std::string rule_comment(const std::string& rule_text);
