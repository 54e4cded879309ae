#pragma once
// What this process changes in the PC's nftables ruleset, through
// libnftables, and how it is undone:
//
// - a table of its own (family inet, named by firewall_tag()) with a ct
//   helper of type "tftp" and an output chain that gives it to our UDP
//   requests to port 69: the device answers a TFTP request from a port of its
//   own, and the helper makes that answer related traffic, which a stateful
//   firewall lets in. No port is opened, no rule of the user's is touched;
// - where the person agrees, accept rules for what the device itself sends
//   to this PC (imgserv's TFTP port, netreach's discovery port), at the head
//   of the input chains that would drop it, each tagged with a comment
//   firewall_tag().
//
// Both go when the process ends (an exit cleanup: Exit, the hot key, a fatal
// error, SIGINT/SIGTERM/SIGHUP; in lanflash-net, the close of upgrade's
// socket). What a killed process left is removed by the next start, and only
// what is provably a run's and over: a tag of exactly the form below, whose
// abstract socket (bound by the run for its whole life, in the network
// namespace, whatever its PID namespace) nobody holds any more.
#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/localnet/chain_walk.h"

// "lanflash_" and 16 random lower-case hexadecimal digits, the same for
// the whole process, held by it as the name of an abstract socket. Empty
// when no such name could be had.
std::string firewall_tag();

// Whether text has exactly the form of a run's tag: an administrator's
// "lanflash_admin" or "lanflash_ssh" has not.
bool is_run_tag(const std::string& text);

// Adds this process's table with the TFTP helper (once; later calls do
// nothing), after removing what ended processes left. 0 added (or already
// there), 1 skipped because the process lacks CAP_NET_ADMIN, -1 when
// libnftables refused (its message in *problem).
int add_tftp_helper(std::string* problem = nullptr);

// The input chains that would drop UDP from source (dotted IPv4) to port,
// read from the live ruleset. False when the ruleset cannot be read (no
// CAP_NET_ADMIN, no nftables): nothing is known then.
bool find_dropping_chains(const std::string& source, uint16_t port, std::vector<ChainRef>* chains);

// Inserts, at the head of each chain, an accept rule for UDP from source to
// each port, tagged with firewall_tag(). 0, or -1 (message in *problem);
// rules inserted before a failure are removed with the rest at the end.
int allow_inbound(const std::vector<ChainRef>& chains, const std::string& source,
                  const std::vector<uint16_t>& ports, std::string* problem = nullptr);

// Removes this process's table and tagged rules. Safe to call again.
void remove_firewall_changes();

// Removes the tables and tagged rules of processes that no longer run.
void remove_stale_firewall_changes();

// Whether a run's tag is held by a run that still goes on (its abstract
// socket is bound). False for text that is not a run's tag.
bool tag_is_live(const std::string& tag);

// Test seam: makes the helper table addable again after remove, and takes
// a new tag (a child process forked from a test calls it first).
void firewall_reset_for_test();
