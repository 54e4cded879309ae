#include "upgrade/localnet/ruleset.h"

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Nesting of a right side that is read: a set of ranges is three deep.
constexpr int kValueDepthMax = 4;

// The string member name of o, or "" when it has none.
std::string text_of(const json& o, const char* name)
{
    const auto it = o.find(name);
    return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The one member of an object such as {"match": {...}}: its name, and its
// value in *body; "" when o is not such an object.
std::string only_member(const json& o, const json** body)
{
    if (!o.is_object() || o.size() != 1)
        return "";
    *body = &o.begin().value();
    return o.begin().key();
}

// A scalar of a right side as the walk compares it: "69", "udp".
bool scalar(const json& v, std::string* out)
{
    if (v.is_string())
        *out = v.get<std::string>();
    else if (v.is_number_unsigned())
        *out = std::to_string(v.get<uint64_t>());
    else if (v.is_number_integer())
        *out = std::to_string(v.get<int64_t>());
    else
        return false;
    return true;
}

// Appends the items of a right side; false for a kind not read.
bool read_values(const json& v, std::vector<std::string>& out, int depth)
{
    std::string a, b;
    if (scalar(v, &a)) {
        out.push_back(a);
        return true;
    }
    if (depth >= kValueDepthMax)
        return false;
    if (v.is_array()) {  // the flags of ct state
        for (const json& item : v)
            if (!read_values(item, out, depth + 1))
                return false;
        return true;
    }
    const json* member = nullptr;
    const std::string kind = only_member(v, &member);
    if (kind.empty())
        return false;
    const json& body = *member;
    if (kind == "set")
        return read_values(body.is_array() ? body : json::array({body}), out, depth + 1);
    if (kind == "elem" && body.is_object() && body.contains("val"))
        return read_values(body["val"], out, depth + 1);
    if (kind == "prefix" && body.is_object() && scalar(body.value("addr", json()), &a) &&
        scalar(body.value("len", json()), &b)) {
        out.push_back(a + "/" + b);
        return true;
    }
    if (kind == "range" && body.is_array() && body.size() == 2 && scalar(body[0], &a) &&
        scalar(body[1], &b)) {
        out.push_back(a + "-" + b);
        return true;
    }
    return false;
}

// "ip saddr" for a payload field, "meta l4proto", "ct state"; "" else.
std::string key_of(const json& left)
{
    const json* member = nullptr;
    const std::string kind = only_member(left, &member);
    if (kind.empty() || !member->is_object())
        return "";
    const json& body = *member;
    if (kind == "payload") {
        const std::string protocol = text_of(body, "protocol");
        const std::string field = text_of(body, "field");
        return protocol.empty() || field.empty() ? "" : protocol + " " + field;
    }
    if ((kind == "meta" || kind == "ct") && !body.contains("dir")) {
        const std::string key = text_of(body, "key");
        return key.empty() ? "" : kind + " " + key;
    }
    return "";
}

RuleStep read_match(const json& body)
{
    RuleStep step;
    step.kind = RuleStepKind::Match;
    if (!body.is_object())
        return step;
    step.match.key = key_of(body.value("left", json()));
    step.match.op = text_of(body, "op");
    const auto right = body.find("right");
    step.match.readable =
        right != body.end() && read_values(*right, step.match.values, 0) && !step.match.key.empty();
    return step;
}

// A verdict map: a drop where any of its verdicts is not an accept (a
// jump may lead to a drop as well), since its key might hold.
RuleStepKind read_vmap(const json& body)
{
    const json data = body.is_object() ? body.value("data", json()) : json();
    const json* elements = data.is_object() && data.contains("set") ? &data["set"] : nullptr;
    if (!elements || !elements->is_array())
        return RuleStepKind::Drop;
    for (const json& pair : *elements) {
        if (!pair.is_array() || pair.size() != 2 || !pair[1].is_object())
            return RuleStepKind::Drop;
        if (!pair[1].contains("accept") && !pair[1].contains("continue"))
            return RuleStepKind::Drop;
    }
    return RuleStepKind::Unknown;
}

// Statements that count, log or change the packet and let it go on.
bool is_statement(const std::string& kind)
{
    for (const char* s : {"counter", "log", "mangle", "notrack", "continue", "ct helper", "set",
                          "map", "ct timeout", "ct expectation", "secmark"})
        if (kind == s)
            return true;
    return false;
}

RuleStep read_step(const json& expr)
{
    RuleStep step;
    const json* member = nullptr;
    const std::string kind = only_member(expr, &member);
    if (kind.empty())
        return step;
    const json& body = *member;
    if (kind == "match")
        return read_match(body);
    if (kind == "accept")
        step.kind = RuleStepKind::Accept;
    else if (kind == "drop" || kind == "reject" || kind == "queue")
        step.kind = RuleStepKind::Drop;
    else if (kind == "return")
        step.kind = RuleStepKind::Return;
    else if (kind == "jump" || kind == "goto") {
        step.target = body.is_object() ? text_of(body, "target") : "";
        // A jump nowhere is taken for a drop by the walk.
        step.kind = kind == "jump" ? RuleStepKind::Jump : RuleStepKind::Goto;
    } else if (kind == "vmap")
        step.kind = read_vmap(body);
    else if (is_statement(kind))
        step.kind = RuleStepKind::Statement;
    return step;
}

RulesetTable* find_table(std::vector<RulesetTable>& tables, const json& o, const char* key)
{
    const std::string family = text_of(o, "family");
    const std::string name = text_of(o, key);
    for (RulesetTable& t : tables)
        if (t.family == family && t.name == name)
            return &t;
    return nullptr;
}

void read_chain(std::vector<RulesetTable>& tables, const json& o)
{
    RulesetTable* table = find_table(tables, o, "table");
    const std::string name = text_of(o, "name");
    if (!table || name.empty())
        return;
    table->chains.push_back(
        {name, text_of(o, "type"), text_of(o, "hook"), text_of(o, "policy"), {}});
}

void read_rule(std::vector<RulesetTable>& tables, const json& o)
{
    RulesetTable* table = find_table(tables, o, "table");
    const std::string chain = text_of(o, "chain");
    const auto expr = o.find("expr");
    if (!table || expr == o.end() || !expr->is_array())
        return;
    for (RulesetChain& c : table->chains) {
        if (c.name != chain)
            continue;
        RulesetRule rule;
        rule.comment = text_of(o, "comment");
        const auto handle = o.find("handle");
        if (handle != o.end() && handle->is_number_unsigned())
            rule.handle = handle->get<uint64_t>();
        for (const json& e : *expr)
            rule.steps.push_back(read_step(e));
        c.rules.push_back(std::move(rule));
        return;
    }
}

}  // namespace

std::vector<RulesetTable> parse_ruleset(const std::string& text)
{
    std::vector<RulesetTable> tables;
    // No exceptions: what is not JSON reads as a discarded value.
    const json doc = json::parse(text, nullptr, false);
    if (!doc.is_object() || !doc.contains("nftables") || !doc["nftables"].is_array())
        return tables;
    for (const json& item : doc["nftables"]) {
        const json* member = nullptr;
        const std::string kind = only_member(item, &member);
        if (kind.empty() || !member->is_object())
            continue;
        const json& o = *member;
        if (kind == "table" && !text_of(o, "name").empty())
            tables.push_back({text_of(o, "family"), text_of(o, "name"), {}});
        else if (kind == "chain")
            read_chain(tables, o);
        else if (kind == "rule")
            read_rule(tables, o);
    }
    return tables;
}
