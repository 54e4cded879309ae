#include "upgrade/localnet/ruleset.h"

#include <cstdlib>

namespace {

// Braces opened minus closed, outside quotes.
int brace_balance(const std::string& line)
{
    int n = 0;
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '{')
            ++n;
        else if (!quoted && c == '}')
            --n;
    }
    return n;
}

// "# handle N" at the end of a line: taken off, N returned (0 when none).
uint64_t take_handle(std::string& line)
{
    const size_t at = line.rfind(" # handle ");
    if (at == std::string::npos)
        return 0;
    const uint64_t handle = std::strtoull(line.c_str() + at + 10, nullptr, 10);
    line = ruleset_trimmed(line.substr(0, at));
    return handle;
}

// "type filter hook input priority filter; policy drop;"
void read_chain_head(const std::string& line, RulesetChain& chain)
{
    const std::vector<std::string> w = ruleset_words(line);
    for (size_t i = 0; i + 1 < w.size(); ++i) {
        std::string value = w[i + 1];
        if (!value.empty() && value.back() == ';')
            value.pop_back();
        if (w[i] == "type")
            chain.type = value;
        else if (w[i] == "hook")
            chain.hook = value;
        else if (w[i] == "policy")
            chain.policy = value;
    }
}

}  // namespace

std::vector<std::string> ruleset_words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        const size_t begin = i;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else if (line[i] == '{') {
            int depth = 0;
            bool quoted = false;
            for (; i < line.size(); ++i) {
                if (line[i] == '"')
                    quoted = !quoted;
                else if (!quoted && line[i] == '{')
                    ++depth;
                else if (!quoted && line[i] == '}' && --depth == 0) {
                    ++i;
                    break;
                }
            }
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t')
                ++i;
        }
        words.push_back(line.substr(begin, i - begin));
    }
    return words;
}

std::string ruleset_trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<RulesetTable> parse_ruleset(const std::string& text)
{
    std::vector<RulesetTable> tables;
    int depth = 0;
    int skipTo = -1;  // inside a block that is not a chain: back at this depth
    RulesetChain* chain = nullptr;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find('\n', from);
        if (to == std::string::npos)
            to = text.size();
        std::string line = ruleset_trimmed(text.substr(from, to - from));
        from = to + 1;
        const int balance = brace_balance(line);
        if (skipTo >= 0) {
            depth += balance;
            if (depth <= skipTo)
                skipTo = -1;
            continue;
        }
        const uint64_t handle = take_handle(line);
        const std::vector<std::string> w = ruleset_words(line);
        if (depth == 0 && w.size() >= 4 && w[0] == "table" && w[3] == "{") {
            tables.push_back({w[1], w[2], {}});
            depth = 1;
            continue;
        }
        if (depth == 1 && !tables.empty() && w.size() >= 3 && w[0] == "chain" && w[2] == "{") {
            tables.back().chains.push_back({w[1], "", "", "", {}});
            chain = &tables.back().chains.back();
            depth = 2;
            continue;
        }
        if (depth == 2 && chain && line.rfind("type ", 0) == 0 && balance == 0) {
            read_chain_head(line, *chain);
            continue;
        }
        if (depth == 2 && chain && !line.empty() && line != "}" && balance == 0) {
            chain->rules.push_back({line, handle});
            continue;
        }
        if (balance > 0) {
            skipTo = depth;
            depth += balance;
            continue;
        }
        depth += balance;
        if (depth < 0)
            depth = 0;
        if (depth < 2)
            chain = nullptr;
    }
    return tables;
}

std::string rule_comment(const std::string& rule_text)
{
    const std::vector<std::string> w = ruleset_words(rule_text);
    for (size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == "comment" && w[i + 1].size() >= 2 && w[i + 1].front() == '"')
            return w[i + 1].substr(1, w[i + 1].size() - 2);
    return "";
}
