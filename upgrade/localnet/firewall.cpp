#include "upgrade/localnet/firewall.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nftables/libnftables.h>
#include <sstream>
#include <sys/random.h>
#include <unistd.h>

#include "common/capability.h"
#include "common/unique_fd.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/localnet/abstract_socket.h"

namespace {

constexpr char kTagPrefix[] = "lanflash_";
constexpr size_t kTagDigits = 16;  // hexadecimal, lower case
constexpr char kHelperName[] = "tftp";

std::mutex g_nftMutex;  // one libnftables command at a time
std::atomic<bool> g_tableAdded{false};
std::atomic<bool> g_rulesAdded{false};
std::mutex g_tagMutex;
std::string g_tag;
UniqueFd g_tagHeld;  // the abstract socket named g_tag

struct ContextFree {
    void operator()(nft_ctx* ctx) const { nft_ctx_free(ctx); }
};

// Runs one nft command text. 0, or -1 with libnftables' message in *error.
int run_nft(const std::string& command, std::string* output = nullptr, std::string* error = nullptr,
            bool handles = false)
{
    std::lock_guard lock(g_nftMutex);
    std::unique_ptr<nft_ctx, ContextFree> ctx(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!ctx) {
        if (error)
            *error = "libnftables cannot start";
        return -1;
    }
    nft_ctx_buffer_output(ctx.get());
    nft_ctx_buffer_error(ctx.get());
    if (handles)
        nft_ctx_output_set_flags(ctx.get(), NFT_CTX_OUTPUT_HANDLE);
    const int rc = nft_run_cmd_from_buffer(ctx.get(), command.c_str());
    if (output)
        *output = nft_ctx_get_output_buffer(ctx.get());
    if (rc != 0 && error)
        *error = nft_ctx_get_error_buffer(ctx.get());
    return rc == 0 ? 0 : -1;
}

// An abstract socket named by tag, bound; invalid when the name is taken
// (errno EADDRINUSE) or the socket cannot be made.
UniqueFd bind_tag(const std::string& tag)
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fd;
    socklen_t len = 0;
    const sockaddr_un addr = abstract_address(tag.c_str(), &len);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0)
        fd.reset();
    return fd;
}

// A fresh tag, held by this process for its whole life: the name of a bound
// abstract socket, which belongs to the network namespace like the ruleset
// does, whatever PID namespace a run is in.
std::string make_tag(UniqueFd* held)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        unsigned char bytes[kTagDigits / 2];
        if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            continue;
        std::string tag = kTagPrefix;
        for (unsigned char b : bytes) {
            tag += "0123456789abcdef"[b >> 4];
            tag += "0123456789abcdef"[b & 15];
        }
        if (UniqueFd fd = bind_tag(tag)) {
            *held = std::move(fd);
            return tag;
        }
    }
    return "";
}

std::string table_command(const char* verb, const std::string& tag)
{
    return std::string(verb) + " table inet " + tag + "\n";
}

// Every rule tagged by a process that keep() refuses, as delete commands.
std::string delete_tagged_rules(const std::string& ruleset, bool (*keep)(const std::string&))
{
    std::string commands;
    for (const RulesetTable& table : parse_ruleset(ruleset))
        for (const RulesetChain& chain : table.chains)
            for (const RulesetRule& rule : chain.rules) {
                const std::string tag = rule_comment(rule.text);
                if (rule.handle == 0 || !is_run_tag(tag) || keep(tag))
                    continue;
                commands += "delete rule " + table.family + " " + table.name + " " + chain.name +
                            " handle " + std::to_string(rule.handle) + "\n";
            }
    return commands;
}

bool keep_unless_ours(const std::string& tag) { return tag != firewall_tag(); }

bool keep_unless_dead(const std::string& tag) { return !is_run_tag(tag) || tag_is_live(tag); }

// Deletes the commands one by one: one that fails (a rule gone meanwhile)
// must not keep the others.
void run_each(const std::string& commands)
{
    std::istringstream in(commands);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            run_nft(line);
}

void remove_on_exit() { remove_firewall_changes(); }

}  // namespace

std::string firewall_tag()
{
    const std::lock_guard lock(g_tagMutex);
    if (g_tag.empty())
        g_tag = make_tag(&g_tagHeld);
    return g_tag;
}

bool is_run_tag(const std::string& text)
{
    const size_t prefix = sizeof kTagPrefix - 1;
    if (text.size() != prefix + kTagDigits || text.rfind(kTagPrefix, 0) != 0)
        return false;
    for (size_t i = prefix; i < text.size(); ++i)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return false;
    return true;
}

bool tag_is_live(const std::string& tag)
{
    if (!is_run_tag(tag))
        return false;
    // Bound by us now: nobody held it, the run is over. Any other failure
    // than a taken name proves nothing, and nothing is removed on it.
    const UniqueFd probe = bind_tag(tag);
    return !probe;
}

void remove_stale_firewall_changes()
{
    std::string tables;
    if (run_nft("list tables inet\n", &tables) != 0)
        return;
    std::string commands;
    std::istringstream in(tables);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string table, family, name;
        if (words >> table >> family >> name && table == "table" && is_run_tag(name) &&
            !tag_is_live(name))
            commands += table_command("delete", name);
    }
    std::string ruleset;
    if (run_nft("list ruleset\n", &ruleset, nullptr, true) == 0)
        commands += delete_tagged_rules(ruleset, keep_unless_dead);
    run_each(commands);
}

int add_tftp_helper(std::string* problem)
{
    if (!has_capability(CAP_NET_ADMIN))
        return 1;
    if (g_tableAdded.load())
        return 0;
    remove_stale_firewall_changes();
    const std::string tag = firewall_tag();
    if (tag.empty()) {
        if (problem)
            *problem = "no tag for this run's table";
        return -1;
    }
    register_exit_cleanup(remove_on_exit);
    // Only new requests to port 69 get the helper; the device's answers,
    // from a port of its own, are then expected and related.
    const std::string command =
        table_command("add", tag) + "add ct helper inet " + tag + " " + kHelperName +
        " { type \"tftp\" protocol udp; l3proto ip; }\n"
        "add chain inet " +
        tag +
        " output { type filter hook output priority filter; }\n"
        "add rule inet " +
        tag + " output udp dport 69 ct state new ct helper set \"" + kHelperName + "\"\n";
    std::string error;
    if (run_nft(command, nullptr, &error) != 0) {
        if (problem)
            *problem = error;
        return -1;
    }
    g_tableAdded.store(true);
    return 0;
}

bool find_dropping_chains(const std::string& source, uint16_t port, std::vector<ChainRef>* chains)
{
    chains->clear();
    in_addr from{};
    if (inet_pton(AF_INET, source.c_str(), &from) != 1)
        return false;
    std::string ruleset;
    if (run_nft("list ruleset\n", &ruleset) != 0)
        return false;
    *chains = dropping_input_chains(parse_ruleset(ruleset), {ntohl(from.s_addr), port});
    return true;
}

int allow_inbound(const std::vector<ChainRef>& chains, const std::string& source,
                  const std::vector<uint16_t>& ports, std::string* problem)
{
    in_addr from{};
    if (inet_pton(AF_INET, source.c_str(), &from) != 1)
        return -1;
    register_exit_cleanup(remove_on_exit);
    g_rulesAdded.store(true);
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from, dotted, sizeof dotted);
    for (const ChainRef& c : chains)
        for (const uint16_t port : ports) {
            std::string error;
            const std::string command = "insert rule " + c.family + " " + c.table + " " + c.chain +
                                        " ip saddr " + dotted + " udp dport " +
                                        std::to_string(port) + " accept comment \"" +
                                        firewall_tag() + "\"\n";
            if (run_nft(command, nullptr, &error) != 0) {
                if (problem)
                    *problem = error;
                return -1;
            }
        }
    return 0;
}

void remove_firewall_changes()
{
    if (g_rulesAdded.exchange(false)) {
        std::string ruleset;
        if (run_nft("list ruleset\n", &ruleset, nullptr, true) == 0)
            run_each(delete_tagged_rules(ruleset, keep_unless_ours));
    }
    if (g_tableAdded.exchange(false))
        run_nft(table_command("delete", firewall_tag()));
}

void firewall_reset_for_test()
{
    {
        const std::lock_guard lock(g_tagMutex);
        g_tag.clear();
        g_tagHeld.reset();
    }
    g_tableAdded.store(false);
    g_rulesAdded.store(false);
}
