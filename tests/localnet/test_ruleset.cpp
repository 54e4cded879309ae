// The PC's ruleset as nft lists it, and which input chains would drop what
// the device sends: desktop-like filters written as nft prints them.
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

std::vector<std::string> dropping(const std::string& ruleset, uint16_t port)
{
    std::vector<std::string> names;
    for (const ChainRef& c : dropping_input_chains(parse_ruleset(ruleset), from_device(port)))
        names.push_back(c.family + " " + c.table + " " + c.chain);
    return names;
}

// A stateful input filter; HEAD is put at the head of its chain.
std::string desktop(const std::string& head = "", const std::string& policy = "drop")
{
    return "table inet filter { # handle 1\n"
           "\tset allowed { # handle 2\n\t\ttype ipv4_addr\n"
           "\t\telements = { 10.0.0.1, 10.0.0.2,\n\t\t\t     10.0.0.3 }\n\t}\n\n"
           "\tchain input { # handle 1\n"
           "\t\ttype filter hook input priority filter; policy " +
           policy + ";\n" + (head.empty() ? "" : "\t\t" + head + " # handle 20\n") +
           "\t\tct state established,related accept # handle 3\n"
           "\t\tiif \"lo\" accept # handle 4\n"
           "\t\tip saddr @allowed accept comment \"a {brace\" # handle 5\n"
           "\t\ttcp dport { 22, 80 } accept # handle 7\n"
           "\t\tmeta l4proto { icmp, ipv6-icmp } accept # handle 9\n"
           "\t}\n"
           "\tchain output { # handle 11\n"
           "\t\ttype filter hook output priority filter; policy drop;\n\t}\n"
           "}\n";
}

const char kUfwLike[] = R"(table ip filter {
	chain ufw-user-input {
		UDP_RULE
	}
	chain ufw-before-input {
		iifname "lo" accept
		ct state related,established accept
		ct state invalid drop
		udp sport 67 udp dport 68 accept
		jump ufw-user-input
	}
	chain INPUT {
		type filter hook input priority filter; policy drop;
		counter packets 10 bytes 800 jump ufw-before-input
	}
}
)";

const char kFirewalldLike[] = R"(table inet firewalld {
	chain filter_INPUT {
		type filter hook input priority filter + 10; policy accept;
		ct state { established, related } accept
		ct status dnat accept
		iifname "lo" accept
		ct state invalid drop
		jump filter_INPUT_ZONES
		reject with icmpx admin-prohibited
	}
	chain filter_INPUT_ZONES {
		iifname "veth0" goto filter_IN_public
		goto filter_IN_public
	}
	chain filter_IN_public {
		jump filter_IN_public_allow
	}
	chain filter_IN_public_allow {
		tcp dport 22 accept
		UDP_RULE
	}
}
)";

std::string with(const char* text, const std::string& rule)
{
    std::string s = text;
    s.replace(s.find("UDP_RULE"), 8, rule);
    return s;
}

TEST(Ruleset, ReadsTablesChainsRulesAndHandles)
{
    const std::vector<RulesetTable> t =
        parse_ruleset(desktop("ip saddr 192.168.0.1 udp dport 69 accept comment \"lanflash_7_9\""));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].family, "inet");
    EXPECT_EQ(t[0].name, "filter");
    ASSERT_EQ(t[0].chains.size(), 2u);
    const RulesetChain& input = t[0].chains[0];
    EXPECT_EQ(input.name, "input");
    EXPECT_EQ(input.type, "filter");
    EXPECT_EQ(input.hook, "input");
    EXPECT_EQ(input.policy, "drop");
    ASSERT_EQ(input.rules.size(), 6u);
    EXPECT_EQ(input.rules[0].handle, 20u);
    EXPECT_EQ(rule_comment(input.rules[0].text), "lanflash_7_9");
    EXPECT_EQ(input.rules[3].text, "ip saddr @allowed accept comment \"a {brace\"");
    EXPECT_EQ(rule_comment(input.rules[3].text), "a {brace");
    EXPECT_EQ(rule_comment(input.rules[1].text), "");
    EXPECT_EQ(t[0].chains[1].hook, "output");
}

TEST(Ruleset, InputChainsThatWouldDropTheDevice)
{
    const std::vector<std::string> inetInput{"inet filter input"};
    const std::vector<std::string> none;
    const struct {
        const char* name;
        std::string ruleset;
        uint16_t port;
        std::vector<std::string> expected;
    } cases[] = {
        {"no ruleset", "", 69, none},
        {"stateful, policy drop", desktop(), 69, inetInput},
        {"policy accept", desktop("", "accept"), 69, none},
        {"our rule at the head", desktop("ip saddr 192.168.0.1 udp dport 69 accept"), 69, none},
        {"our rule is for 69 only", desktop("ip saddr 192.168.0.1 udp dport 69 accept"), 61112,
         inetInput},
        {"a port set", desktop("udp dport { 69, 61112 } accept"), 61112, none},
        {"a port range", desktop("udp dport 60000-62000 accept"), 61112, none},
        {"the subnet", desktop("ip saddr 192.168.0.0/24 accept"), 69, none},
        {"another subnet", desktop("ip saddr 10.0.0.0/8 accept"), 69, inetInput},
        {"another protocol", desktop("tcp dport 69 accept"), 69, inetInput},
        {"an unknown match is not trusted to accept", desktop("meta pkttype host accept"), 69,
         inetInput},
        {"a drop that may hold", desktop("meta pkttype host drop", "accept"), 69, inetInput},
        {"a drop that cannot hold", desktop("ip saddr 10.0.0.0/8 drop", "accept"), 69, none},
        {"ufw without the port", with(kUfwLike, "tcp dport 22 accept"), 69, {"ip filter INPUT"}},
        {"ufw with the port", with(kUfwLike, "udp dport 69 accept"), 69, none},
        {"firewalld without the port",
         with(kFirewalldLike, "tcp dport 80 accept"),
         69,
         {"inet firewalld filter_INPUT"}},
        {"firewalld with the port", with(kFirewalldLike, "udp dport 69 accept"), 69, none},
        {"ip6 and output chains are not asked",
         "table ip6 f {\n\tchain input {\n\t\ttype filter hook input priority filter; policy "
         "drop;\n\t}\n}\ntable inet g {\n\tchain out {\n\t\ttype filter hook output priority "
         "filter; policy drop;\n\t}\n}\n",
         69, none},
        {"a jump loop counts as a drop",
         "table inet f {\n\tchain a {\n\t\tjump b\n\t}\n\tchain b {\n\t\tjump a\n\t}\n"
         "\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n"
         "\t\tjump a\n\t}\n}\n",
         69,
         {"inet f input"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dropping(c.ruleset, c.port), c.expected) << c.name;
}

TEST(Ruleset, TextItCannotReadIsSkipped)
{
    for (const char* text : {"}}}}\n", "table\n", "table inet x {\n\tchain {\n", "{{{{\n",
                             "table inet x {\n\tchain c {\n\t\ttype filter hook input;"}) {
        const std::vector<RulesetTable> t = parse_ruleset(text);
        EXPECT_LE(t.size(), 1u) << text;
        (void)dropping_input_chains(t, from_device(69));
    }
}

}  // namespace
