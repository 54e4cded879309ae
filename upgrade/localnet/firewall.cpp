#include "upgrade/localnet/firewall.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <nftables/libnftables.h>
#include <nlohmann/json.hpp>
#include <sys/random.h>
#include <unistd.h>

#include "common/capability.h"
#include "common/unique_fd.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/localnet/abstract_socket.h"

using nlohmann::json;

namespace {

constexpr char kTagPrefix[] = "lanflash_";
constexpr size_t kTagDigits = 16;  // hexadecimal, lower case
constexpr char kHelperName[] = "tftp";
constexpr char kLibrary[] = "libnftables.so.1";

std::mutex g_nftMutex;  // one libnftables command at a time; guards g_nft
std::atomic<bool> g_tableAdded{false};
std::atomic<bool> g_rulesAdded{false};
std::mutex g_tagMutex;
std::string g_tag;
UniqueFd g_tagHeld;  // the abstract socket named g_tag

// libnftables, loaded on first use: a program that never touches the
// firewall (tftpscript where no firewall is) does not pay for loading it
// and its five libraries.
struct Nft {
    decltype(&nft_ctx_new) ctx_new = nullptr;
    decltype(&nft_ctx_free) ctx_free = nullptr;
    decltype(&nft_ctx_buffer_output) buffer_output = nullptr;
    decltype(&nft_ctx_buffer_error) buffer_error = nullptr;
    decltype(&nft_ctx_output_set_flags) output_set_flags = nullptr;
    decltype(&nft_run_cmd_from_buffer) run_cmd_from_buffer = nullptr;
    decltype(&nft_ctx_get_output_buffer) get_output_buffer = nullptr;
    decltype(&nft_ctx_get_error_buffer) get_error_buffer = nullptr;
};
Nft g_nft;
bool g_nftTried = false;

template <typename F>
bool bind_symbol(void* library, const char* name, F* fn)
{
    *fn = reinterpret_cast<F>(dlsym(library, name));
    return *fn != nullptr;
}

// Called with g_nftMutex held. The library stays loaded for the process.
const Nft* nft_library()
{
    if (g_nftTried)
        return g_nft.ctx_new ? &g_nft : nullptr;
    g_nftTried = true;
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    Nft n;
    if (!lib || !bind_symbol(lib, "nft_ctx_new", &n.ctx_new) ||
        !bind_symbol(lib, "nft_ctx_free", &n.ctx_free) ||
        !bind_symbol(lib, "nft_ctx_buffer_output", &n.buffer_output) ||
        !bind_symbol(lib, "nft_ctx_buffer_error", &n.buffer_error) ||
        !bind_symbol(lib, "nft_ctx_output_set_flags", &n.output_set_flags) ||
        !bind_symbol(lib, "nft_run_cmd_from_buffer", &n.run_cmd_from_buffer) ||
        !bind_symbol(lib, "nft_ctx_get_output_buffer", &n.get_output_buffer) ||
        !bind_symbol(lib, "nft_ctx_get_error_buffer", &n.get_error_buffer))
        return nullptr;
    g_nft = n;
    return &g_nft;
}

// Runs one buffer of commands, in JSON (libnftables-json(5)) both ways: our
// changes go in one transaction, all or nothing, and names of the listing
// go back without being quoted into nft's syntax. 0, or -1 with
// libnftables' message in *error.
int run_nft(const json& commands, std::string* output = nullptr, std::string* error = nullptr)
{
    std::lock_guard lock(g_nftMutex);
    const Nft* nft = nft_library();
    if (!nft) {
        if (error)
            *error = std::string("cannot load ") + kLibrary;
        return -1;
    }
    nft_ctx* ctx = nft->ctx_new(NFT_CTX_DEFAULT);
    if (!ctx) {
        if (error)
            *error = "libnftables cannot start";
        return -1;
    }
    nft->buffer_output(ctx);
    nft->buffer_error(ctx);
    nft->output_set_flags(ctx, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE);
    const std::string text =
        json{{"nftables", commands}}.dump(-1, ' ', false, json::error_handler_t::replace);
    const int rc = nft->run_cmd_from_buffer(ctx, text.c_str());
    if (output)
        *output = nft->get_output_buffer(ctx);
    if (rc != 0 && error)
        *error = nft->get_error_buffer(ctx);
    nft->ctx_free(ctx);
    return rc == 0 ? 0 : -1;
}

// The ruleset as JSON, or "" when it cannot be read.
std::string list_ruleset()
{
    std::string listed;
    const json list = json::array({{{"list", {{"ruleset", nullptr}}}}});
    return run_nft(list, &listed) == 0 ? listed : std::string();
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

json table_of(const std::string& tag) { return {{"family", "inet"}, {"name", tag}}; }

// {"VERB": {"KIND": body}}
json command(const char* verb, const char* kind, json body)
{
    return {{verb, {{kind, std::move(body)}}}};
}

json match(json left, const char* op, json right)
{
    return {{"match", {{"op", op}, {"left", std::move(left)}, {"right", std::move(right)}}}};
}

json payload(const char* protocol, const char* field)
{
    return {{"payload", {{"protocol", protocol}, {"field", field}}}};
}

// What the listing holds of stale or own changes, as delete commands: the
// run tables and the tagged rules that keep() refuses.
json delete_changes(const std::string& listed, bool (*keep)(const std::string&))
{
    json commands = json::array();
    for (const RulesetTable& table : parse_ruleset(listed)) {
        if (table.family == "inet" && is_run_tag(table.name) && !keep(table.name))
            commands.push_back(command("delete", "table", table_of(table.name)));
        for (const RulesetChain& chain : table.chains)
            for (const RulesetRule& rule : chain.rules) {
                if (rule.handle == 0 || !is_run_tag(rule.comment) || keep(rule.comment))
                    continue;
                commands.push_back(command("delete", "rule",
                                           {{"family", table.family},
                                            {"table", table.name},
                                            {"chain", chain.name},
                                            {"handle", rule.handle}}));
            }
    }
    return commands;
}

bool keep_unless_ours(const std::string& tag) { return tag != firewall_tag(); }

bool keep_unless_dead(const std::string& tag) { return !is_run_tag(tag) || tag_is_live(tag); }

// All in one transaction; should it fail (something gone meanwhile, as
// a rule in a table deleted by another run), one by one, so that one
// failure does not keep the others.
void run_deletes(const json& commands)
{
    if (commands.empty() || run_nft(commands) == 0)
        return;
    for (const json& c : commands)
        run_nft(json::array({c}));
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
    const std::string listed = list_ruleset();
    if (!listed.empty())
        run_deletes(delete_changes(listed, keep_unless_dead));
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
    const json in = {{"family", "inet"}, {"table", tag}};
    json helper = in, chain = in, rule = in;
    helper.update(
        {{"name", kHelperName}, {"type", "tftp"}, {"protocol", "udp"}, {"l3proto", "ip"}});
    chain.update({{"name", "output"},
                  {"type", "filter"},
                  {"hook", "output"},
                  {"prio", 0},
                  {"policy", "accept"}});
    rule.update({{"chain", "output"},
                 {"expr",
                  {match(payload("udp", "dport"), "==", 69),
                   match({{"ct", {{"key", "state"}}}}, "in", "new"),
                   {{"ct helper", kHelperName}}}}});
    const json commands = {command("add", "table", table_of(tag)),
                           command("add", "ct helper", helper), command("add", "chain", chain),
                           command("add", "rule", rule)};
    std::string error;
    if (run_nft(commands, nullptr, &error) != 0) {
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
    const std::string listed = list_ruleset();
    if (listed.empty())
        return false;
    *chains = dropping_input_chains(parse_ruleset(listed), {ntohl(from.s_addr), port});
    return true;
}

int allow_inbound(const std::vector<ChainRef>& chains, const std::string& source,
                  const std::vector<uint16_t>& ports, std::string* problem)
{
    in_addr from{};
    if (inet_pton(AF_INET, source.c_str(), &from) != 1)
        return -1;
    const std::string tag = firewall_tag();
    if (tag.empty()) {
        if (problem)
            *problem = "no tag for this run's rules";
        return -1;
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from, dotted, sizeof dotted);
    // Each insert goes to the head: the last port given ends up first.
    json commands = json::array();
    for (const ChainRef& c : chains)
        for (const uint16_t port : ports)
            commands.push_back(command("insert", "rule",
                                       {{"family", c.family},
                                        {"table", c.table},
                                        {"chain", c.chain},
                                        {"comment", tag},
                                        {"expr",
                                         {match(payload("ip", "saddr"), "==", dotted),
                                          match(payload("udp", "dport"), "==", port),
                                          {{"accept", nullptr}}}}}));
    if (commands.empty())
        return 0;
    register_exit_cleanup(remove_on_exit);
    g_rulesAdded.store(true);
    std::string error;
    if (run_nft(commands, nullptr, &error) != 0) {
        if (problem)
            *problem = error;
        return -1;
    }
    return 0;
}

void remove_firewall_changes()
{
    json commands = json::array();
    if (g_rulesAdded.exchange(false)) {
        const std::string listed = list_ruleset();
        if (!listed.empty())
            for (const json& c : delete_changes(listed, keep_unless_ours))
                if (!c["delete"].contains("table"))
                    commands.push_back(c);
    }
    if (g_tableAdded.exchange(false))
        commands.push_back(command("delete", "table", table_of(firewall_tag())));
    run_deletes(commands);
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
