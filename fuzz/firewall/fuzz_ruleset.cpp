// Reads arbitrary text as nft's JSON listing of a ruleset and asks which
// input chains would drop a datagram from the device: no crash, no
// exception, no endless walk through jumps; every chain named must be an
// input filter chain of an ip or inet table that the parse returned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "upgrade/localnet/chain_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<RulesetTable> tables = parse_ruleset(text);
    for (const uint16_t port : {uint16_t{69}, uint16_t{61112}})
        for (const ChainRef& c : dropping_input_chains(tables, {0xc0a80001u, port})) {
            bool found = false;
            for (const RulesetTable& t : tables)
                for (const RulesetChain& ch : t.chains)
                    found =
                        found || (t.family == c.family && t.name == c.table && ch.name == c.chain &&
                                  ch.hook == "input" && ch.type == "filter");
            if (!found || (c.family != "ip" && c.family != "inet"))
                std::abort();
        }
    return 0;
}
