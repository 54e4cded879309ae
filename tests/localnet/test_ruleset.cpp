// The PC's ruleset as nft lists it in JSON, and which input chains would
// drop what the device sends: desktop-like filters as `nft -j list ruleset`
// prints them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

#include "upgrade/localnet/chain_walk.h"

namespace {

InboundDatagram from_device(uint16_t port)
{
    in_addr a{};
    inet_pton(AF_INET, "192.168.0.1", &a);
    return {ntohl(a.s_addr), port};
}

// Runs the parser and the chain walk as one step and flattens each chain found to "family table
// chain", so that cases can compare plain strings such as "inet filter input". An empty result
// means that no input chain would drop the datagram.
std::vector<std::string> dropping(const std::string& ruleset, uint16_t port)
{
    std::vector<std::string> names;
    for (const ChainRef& c : dropping_input_chains(parse_ruleset(ruleset), from_device(port)))
        names.push_back(c.family + " " + c.table + " " + c.chain);
    return names;
}

constexpr char kMeta[] =
    R"({"metainfo":{"version":"1.0.6","release_name":"Lester Gooch #5","json_schema_version":1}})";

// What `nft -j list ruleset` prints for these objects, in their order.
std::string listing(std::initializer_list<std::string> objects)
{
    // The metainfo object always stands first, which lets every later object be put after a comma
    // without a special case for the first one.
    std::string s = std::string(R"({"nftables":[)") + kMeta;
    for (const std::string& o : objects)
        s += "," + o;
    return s + "]}";
}

// A rule of table inet filter's chain input; EXPR its expressions as nft
// lists them.
std::string input_rule(const std::string& expr, int handle, const std::string& comment = "")
{
    // EXPR must be a complete JSON array, since it is pasted in as it is. The comment is not
    // escaped either, so a quote or backslash in it would break the listing. An empty comment
    // leaves the member out altogether.
    return R"({"rule":{"family":"inet","table":"filter","chain":"input","handle":)" +
           std::to_string(handle) + (comment.empty() ? "" : R"(,"comment":")" + comment + "\"") +
           R"(,"expr":)" + expr + "}}";
}

// A stateful input filter; HEAD (a rule's expressions) is put at the head
// of its chain.
std::string desktop(const std::string& head = "", const std::string& policy = "drop",
                    const std::string& comment = "")
{
    return listing({
        R"({"table":{"family":"inet","name":"filter","handle":26}})",
        R"({"set":{"family":"inet","name":"allowed","table":"filter","type":"ipv4_addr","handle":3,"elem":["10.0.0.1","10.0.0.2","10.0.0.3"]}})",
        R"({"chain":{"family":"inet","table":"filter","name":"input","handle":1,"type":"filter","hook":"input","prio":0,"policy":")" +
            policy + R"("}})",
        R"({"chain":{"family":"inet","table":"filter","name":"output","handle":2,"type":"filter","hook":"output","prio":0,"policy":"drop"}})",
        head.empty() ? kMeta : input_rule(head, 20, comment),
        input_rule(
            R"([{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}])",
            5),
        input_rule(
            R"([{"match":{"op":"==","left":{"meta":{"key":"iif"}},"right":"lo"}},{"accept":null}])",
            6),
        input_rule(
            R"([{"match":{"op":"==","left":{"payload":{"protocol":"ip","field":"saddr"}},"right":"@allowed"}},{"accept":null}])",
            7, "a {brace"),
        input_rule(
            R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":{"set":[22,80]}}},{"accept":null}])",
            9),
        input_rule(
            R"([{"match":{"op":"==","left":{"meta":{"key":"l4proto"}},"right":{"set":["icmp","ipv6-icmp"]}}},{"accept":null}])",
            11),
    });
}

// A rule's expressions, as nft -j lists them: `ip saddr ADDRESS` then
// `udp dport PORT`, each left out when empty, then the verdict.
std::string saddr(const std::string& right)
{
    // RIGHT is raw JSON: an address must bring its own quotes, while a prefix, range or set is
    // passed as an object.
    return R"({"match":{"op":"==","left":{"payload":{"protocol":"ip","field":"saddr"}},"right":)" +
           right + "}}";
}
std::string dport(const std::string& right)
{
    // Here a single port is a bare number, so dport("69") yields 69 and not the string "69".
    return R"({"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":)" +
           right + "}}";
}
std::string expr(std::initializer_list<std::string> steps)
{
    // The string is longer than one character only once a step has followed the bracket, so the
    // first step gets no comma before it.
    std::string s = "[";
    for (const std::string& step : steps)
        s += (s.size() > 1 ? "," : "") + step;
    return s + "]";
}
constexpr char kAccept[] = R"({"accept":null})";
constexpr char kDrop[] = R"({"drop":null})";
// Both matches must hold before the accept is reached: this source and this port. That is why the
// same rule helps a datagram to port 69 but not one to 61112.
const std::string kOurRule = expr({saddr(R"("192.168.0.1")"), dport("69"), kAccept});
// A match on a key that the walk is expected not to decide. The cases below use it both ways: with
// accept it must not count as letting the device in, with drop it must count as a possible drop.
std::string pkttype(const char* verdict)
{
    return expr(
        {R"({"match":{"op":"==","left":{"meta":{"key":"pkttype"}},"right":"host"}})", verdict});
}

// ufw's chains; UDP_RULE stands for the expressions of its user rule.
const char kUfwLike[] =
    R"({"nftables":[{"metainfo":{"version":"1.0.6","release_name":"Lester Gooch #5","json_schema_version":1}},
{"table":{"family":"ip","name":"filter","handle":27}},
{"chain":{"family":"ip","table":"filter","name":"ufw-user-input","handle":1}},
{"chain":{"family":"ip","table":"filter","name":"ufw-before-input","handle":2}},
{"chain":{"family":"ip","table":"filter","name":"INPUT","handle":3,"type":"filter","hook":"input","prio":0,"policy":"drop"}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-user-input","handle":4,"expr":UDP_RULE}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-before-input","handle":5,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},{"accept":null}]}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-before-input","handle":6,"expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}},{"accept":null}]}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-before-input","handle":7,"expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":"invalid"}},{"drop":null}]}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-before-input","handle":8,"expr":[{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"sport"}},"right":67}},{"match":{"op":"==","left":{"payload":{"protocol":"udp","field":"dport"}},"right":68}},{"accept":null}]}},
{"rule":{"family":"ip","table":"filter","chain":"ufw-before-input","handle":9,"expr":[{"jump":{"target":"ufw-user-input"}}]}},
{"rule":{"family":"ip","table":"filter","chain":"INPUT","handle":10,"expr":[{"counter":{"packets":10,"bytes":800}},{"jump":{"target":"ufw-before-input"}}]}}]})";

// The base chain's policy is accept here, so a drop can come only from its rules. The path is
// filter_INPUT, jump to filter_INPUT_ZONES, goto filter_IN_public, jump to filter_IN_public_allow.
// When UDP_RULE does not accept, the end of filter_IN_public does not go back to the zones chain,
// because goto leaves no return point there; it goes back to filter_INPUT, whose last rule
// rejects. Both zone rules lead to the same chain, so it makes no difference whether the interface
// is veth0.
const char kFirewalldLike[] =
    R"({"nftables":[{"metainfo":{"version":"1.0.6","release_name":"Lester Gooch #5","json_schema_version":1}},
{"table":{"family":"inet","name":"firewalld","handle":28}},
{"chain":{"family":"inet","table":"firewalld","name":"filter_INPUT","handle":1,"type":"filter","hook":"input","prio":10,"policy":"accept"}},
{"chain":{"family":"inet","table":"firewalld","name":"filter_INPUT_ZONES","handle":2}},
{"chain":{"family":"inet","table":"firewalld","name":"filter_IN_public","handle":3}},
{"chain":{"family":"inet","table":"firewalld","name":"filter_IN_public_allow","handle":4}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":6,"expr":[{"match":{"op":"==","left":{"ct":{"key":"state"}},"right":{"set":["established","related"]}}},{"accept":null}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":7,"expr":[{"match":{"op":"in","left":{"ct":{"key":"status"}},"right":"dnat"}},{"accept":null}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":8,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"lo"}},{"accept":null}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":9,"expr":[{"match":{"op":"in","left":{"ct":{"key":"state"}},"right":"invalid"}},{"drop":null}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":10,"expr":[{"jump":{"target":"filter_INPUT_ZONES"}}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT","handle":11,"expr":[{"reject":{"type":"icmpx","expr":"admin-prohibited"}}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT_ZONES","handle":12,"expr":[{"match":{"op":"==","left":{"meta":{"key":"iifname"}},"right":"veth0"}},{"goto":{"target":"filter_IN_public"}}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_INPUT_ZONES","handle":13,"expr":[{"goto":{"target":"filter_IN_public"}}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_IN_public","handle":14,"expr":[{"jump":{"target":"filter_IN_public_allow"}}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_IN_public_allow","handle":15,"expr":[{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":22}},{"accept":null}]}},
{"rule":{"family":"inet","table":"firewalld","chain":"filter_IN_public_allow","handle":16,"expr":UDP_RULE}}]})";

// RULE takes the place of the first UDP_RULE and must be a whole expression array. The text must
// contain that word: without it find returns npos and replace throws std::out_of_range.
std::string with(const char* text, const std::string& rule)
{
    std::string s = text;
    s.replace(s.find("UDP_RULE"), 8, rule);
    return s;
}

TEST(Ruleset, ReadsTablesChainsRulesAndHandles)
{
    const std::vector<RulesetTable> t = parse_ruleset(desktop(kOurRule, "drop", "lanflash_7_9"));
    // The listing also holds metainfo and a set object, and neither may show up as a table.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].family, "inet");
    EXPECT_EQ(t[0].name, "filter");
    ASSERT_EQ(t[0].chains.size(), 2u);
    const RulesetChain& input = t[0].chains[0];
    EXPECT_EQ(input.name, "input");
    EXPECT_EQ(input.type, "filter");
    EXPECT_EQ(input.hook, "input");
    EXPECT_EQ(input.policy, "drop");
    // The head rule plus the five fixed ones. Rules keep the order of the listing and not that of
    // their handles: the head has handle 20 and still comes before handle 5, and the walk depends
    // on that order to find the first verdict.
    ASSERT_EQ(input.rules.size(), 6u);
    EXPECT_EQ(input.rules[0].handle, 20u);
    EXPECT_EQ(input.rules[0].comment, "lanflash_7_9");
    // Index 3 is the rule on the allowed set, after the head, the connection state and the
    // loopback rules. Its match and its verdict are separate steps.
    ASSERT_EQ(input.rules[3].steps.size(), 2u);
    EXPECT_EQ(input.rules[3].steps[0].match.key, "ip saddr");
    // The set is kept by its name; its three addresses are not put in its place.
    EXPECT_EQ(input.rules[3].steps[0].match.values, std::vector<std::string>{"@allowed"});
    EXPECT_TRUE(input.rules[3].steps[1].kind == RuleStepKind::Accept);
    // A brace within a string is text and must not be counted as the start of an object.
    EXPECT_EQ(input.rules[3].comment, "a {brace");
    EXPECT_EQ(input.rules[1].comment, "");
    EXPECT_EQ(t[0].chains[1].hook, "output");
    EXPECT_TRUE(t[0].chains[1].rules.empty());
}

// Each form of a match's right side that nft lists, as the walk reads it.
TEST(Ruleset, ReadsEveryFormOfAMatch)
{
    const struct {
        std::string step;
        const char* key;
        const char* op;
        std::vector<std::string> values;
    } cases[] = {
        {saddr(R"("192.168.0.1")"), "ip saddr", "==", {"192.168.0.1"}},
        {saddr(R"({"prefix":{"addr":"192.168.0.0","len":24}})"),
         "ip saddr",
         "==",
         {"192.168.0.0/24"}},
        {saddr(R"({"range":["10.0.0.1","10.0.0.9"]})"), "ip saddr", "==", {"10.0.0.1-10.0.0.9"}},
        {saddr(R"({"set":["10.0.0.1",{"prefix":{"addr":"192.168.1.0","len":24}}]})"),
         "ip saddr",
         "==",
         {"10.0.0.1", "192.168.1.0/24"}},
        {dport(R"({"set":[69,{"range":[60000,62000]}]})"),
         "udp dport",
         "==",
         {"69", "60000-62000"}},
        {R"({"match":{"op":"!=","left":{"ct":{"key":"state"}},"right":"established"}})",
         "ct state",
         "!=",
         {"established"}},
        {R"({"match":{"op":"in","left":{"ct":{"key":"state"}},"right":["established","related"]}})",
         "ct state",
         "in",
         {"established", "related"}},
    };
    for (const auto& c : cases) {
        // As the head of the chain, the step under test is always the first step of the first
        // rule, which is where it is looked up below.
        const std::vector<RulesetTable> t = parse_ruleset(desktop(expr({c.step, kAccept})));
        ASSERT_EQ(t.size(), 1u) << c.step;
        // A match marked unreadable would make the other fields meaningless, so the flag is
        // checked along with them.
        const RuleMatch& m = t[0].chains[0].rules[0].steps[0].match;
        EXPECT_TRUE(m.readable) << c.step;
        EXPECT_EQ(m.key, c.key) << c.step;
        EXPECT_EQ(m.op, c.op) << c.step;
        EXPECT_EQ(m.values, c.values) << c.step;
    }
}

TEST(Ruleset, InputChainsThatWouldDropTheDevice)
{
    const std::vector<std::string> inetInput{"inet filter input"};
    const std::vector<std::string> none;
    const struct {
        const char* name;
        // Where the policy is accept, a reported chain can only be due to its rules. The jump loop
        // uses this: a jumps to b and b back to a, so the report comes from the loop, and the test
        // ending at all shows that the walk gives up on it.
        std::string ruleset;
        uint16_t port;
        // The name expected is that of the chain with the input hook, even when the deciding rule
        // lies in a chain it jumps to. For ufw without the port, ufw-user-input and
        // ufw-before-input end without a verdict, control returns to INPUT, and its drop policy
        // applies.
        std::vector<std::string> expected;
    } cases[] = {
        {"no ruleset", "", 69, none},
        {"stateful, policy drop", desktop(), 69, inetInput},
        {"policy accept", desktop("", "accept"), 69, none},
        {"our rule at the head", desktop(kOurRule), 69, none},
        {"our rule is for 69 only", desktop(kOurRule), 61112, inetInput},
        {"a port set", desktop(expr({dport(R"({"set":[69,61112]})"), kAccept})), 61112, none},
        {"a port range", desktop(expr({dport(R"({"range":[60000,62000]})"), kAccept})), 61112,
         none},
        {"the subnet",
         desktop(expr({saddr(R"({"prefix":{"addr":"192.168.0.0","len":24}})"), kAccept})), 69,
         none},
        // A source match on a nearby subnet, a set or a range beside the
        // device's address, does not let the device in.
        {"a nearby subnet",
         desktop(expr({saddr(R"({"prefix":{"addr":"192.168.1.0","len":24}})"), kAccept})), 69,
         inetInput},
        {"a nearby subnet in a set",
         desktop(expr({saddr(R"({"set":["10.0.0.1",{"prefix":{"addr":"192.168.1.0","len":24}}]})"),
                       kAccept})),
         69, inetInput},
        {"a nearby range",
         desktop(expr({saddr(R"({"range":["192.168.1.1","192.168.1.9"]})"), kAccept})), 69,
         inetInput},
        {"a wider subnet that holds the device",
         desktop(expr({saddr(R"({"prefix":{"addr":"192.168.0.0","len":23}})"), kAccept})), 69,
         none},
        {"another subnet",
         desktop(expr({saddr(R"({"prefix":{"addr":"10.0.0.0","len":8}})"), kAccept})), 69,
         inetInput},
        {"another protocol",
         desktop(
             R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":69}},{"accept":null}])"),
         69, inetInput},
        {"an unknown match is not trusted to accept", desktop(pkttype(kAccept)), 69, inetInput},
        {"a drop that may hold", desktop(pkttype(kDrop), "accept"), 69, inetInput},
        {"a drop that cannot hold",
         desktop(expr({saddr(R"({"prefix":{"addr":"10.0.0.0","len":8}})"), kDrop}), "accept"), 69,
         none},
        {"a verdict map that may drop",
         desktop(
             R"([{"vmap":{"key":{"payload":{"protocol":"udp","field":"dport"}},"data":{"set":[[22,{"drop":null}],[69,{"accept":null}]]}}}])",
             "accept"),
         69, inetInput},
        {"ufw without the port",
         with(
             kUfwLike,
             R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":22}},{"accept":null}])"),
         69,
         {"ip filter INPUT"}},
        {"ufw with the port", with(kUfwLike, expr({dport("69"), kAccept})), 69, none},
        {"firewalld without the port",
         with(
             kFirewalldLike,
             R"([{"match":{"op":"==","left":{"payload":{"protocol":"tcp","field":"dport"}},"right":80}},{"accept":null}])"),
         69,
         {"inet firewalld filter_INPUT"}},
        {"firewalld with the port", with(kFirewalldLike, expr({dport("69"), kAccept})), 69, none},
        {"ip6 and output chains are not asked",
         listing(
             {R"({"table":{"family":"ip6","name":"f","handle":29}})",
              R"({"chain":{"family":"ip6","table":"f","name":"input","handle":1,"type":"filter","hook":"input","prio":0,"policy":"drop"}})",
              R"({"table":{"family":"inet","name":"g","handle":30}})",
              R"({"chain":{"family":"inet","table":"g","name":"out","handle":1,"type":"filter","hook":"output","prio":0,"policy":"drop"}})"}),
         69, none},
        // The kernel refuses a loop; a listing read while it changes, or
        // made by hand, may hold one all the same.
        {"a jump loop counts as a drop",
         listing(
             {R"({"table":{"family":"inet","name":"f","handle":1}})",
              R"({"chain":{"family":"inet","table":"f","name":"a","handle":1}})",
              R"({"chain":{"family":"inet","table":"f","name":"b","handle":2}})",
              R"({"chain":{"family":"inet","table":"f","name":"input","handle":3,"type":"filter","hook":"input","prio":0,"policy":"accept"}})",
              R"({"rule":{"family":"inet","table":"f","chain":"a","handle":4,"expr":[{"jump":{"target":"b"}}]}})",
              R"({"rule":{"family":"inet","table":"f","chain":"b","handle":5,"expr":[{"jump":{"target":"a"}}]}})",
              R"({"rule":{"family":"inet","table":"f","chain":"input","handle":6,"expr":[{"jump":{"target":"a"}}]}})"}),
         69,
         {"inet f input"}},
    };
    // EXPECT and not ASSERT, so one wrong case does not hide those after it.
    for (const auto& c : cases)
        EXPECT_EQ(dropping(c.ruleset, c.port), c.expected) << c.name;
}

TEST(Ruleset, JsonItCannotReadIsSkipped)
{
    // No handle here, so a missing handle is part of what the parser has to bear.
    const char* table = R"({"table":{"family":"inet","name":"x"}})";
    // The texts go from outside to inside: no JSON, an unfinished object, a wrong top level, list
    // entries that are no objects, a rule for an undeclared table, a hook that is a number, and
    // last a well-formed drop chain whose rule has a negative handle and steps of wrong types,
    // deep nesting or two verdicts at once.
    for (
        const std::string& text : {
            std::string(""),
            std::string("{"),
            std::string("[]"),
            std::string(R"({"nftables":{}})"),
            std::string(
                R"({"nftables":[1,"x",[],{"rule":{"family":"inet","table":"x","chain":"c","expr":[]}}]})"),
            listing(
                {table,
                 R"({"chain":{"family":"inet","table":"x","name":"c","type":"filter","hook":5}})"}),
            listing(
                {table,
                 R"({"chain":{"family":"inet","table":"x","name":"c","type":"filter","hook":"input","policy":"drop"}})",
                 R"({"rule":{"family":"inet","table":"x","chain":"c","handle":-1,"expr":[{"match":{"left":7,"right":{"set":[[[[[[1]]]]]]}}},{"match":[]},{"jump":5},"x",{"accept":null,"drop":null},{"vmap":{"data":{"set":[[1]]}}}]}})"}),
        }) {
        const std::vector<RulesetTable> t = parse_ruleset(text);
        // No text declares more than one table, so a broken entry must not give rise to another.
        // The walk then runs on whatever was kept, and its answer is ignored: the test asks only
        // that both calls come back, not which verdict a damaged rule gets.
        EXPECT_LE(t.size(), 1u) << text;
        (void)dropping_input_chains(t, from_device(69));
    }
}

}  // namespace
