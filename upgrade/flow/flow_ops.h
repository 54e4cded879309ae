#pragma once
// What the flow asks of the PC's side, in one interface: the local network
// helpers, the temporary address, the firewall, the privileges, the cable,
// and the workers of the flow (the script runner, the settings restore, the
// converter). What it asks of the device is the other seam,
// upgrade/core/device.h. The program binds both to the real subsystems
// (real_ops.h, real_device.h); tests put recording doubles in their place,
// so that the phase machines and the path preparation run without a device.
// Every method is pure: a new implementation states each answer.
//
// Left out, because they reach no device and tests run them as they are: the
// words that set up the TFTP client's next transfers and the script runner
// (g_transferMode, g_getLimit, g_scriptFile), the end of the transfer in
// progress when Exit stops the run (tftp_abort_transfer), the Ctrl-C guard
// set before the runner starts (install_interrupt_guard), the backup's path
// (build_backup_path), the single-instance guard's socket name
// (abstract_address); and the services every part uses (core/: the user
// interface, FatalError, the watchdogs, the shared words).
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "common/adapters.h"
#include "common/arp_probe.h"
#include "upgrade/core/device.h"
#include "upgrade/core/shared.h"
#include "upgrade/localnet/helper_programs.h"

// imgserv's progress codes as they arrive: a descriptor that an event loop
// watches, and the read of one code.
class ProgressCodes {
public:
    virtual ~ProgressCodes() = default;
    // Readable when a code waits; -1 when the channel could not be opened.
    virtual int fd() const = 0;
    // One waiting code without blocking; false when none (or it was dropped).
    virtual bool read_code(int32_t& code) = 0;
};

class FlowOps {
public:
    virtual ~FlowOps() = default;

    // 0: the settings are not carried; other: carry them.
    virtual int32_t bind_converter() = 0;
    // Body of the script runner thread (the path's script against the
    // device, then, where the path asks for it, the reboot watch).
    virtual void run_script() = 0;
    // The restore worker: at most one at a time; stop waits until it ended.
    virtual void start_restore_worker() = 0;
    virtual void stop_restore_worker() = 0;

    // Local network helpers. The PC address that reaches the device, and
    // its adapter.
    virtual PcAddress discover_local_address() = 0;
    // 0 when the program started (with wait: ran), else -1.
    virtual int run_program(const char* command_line, bool wait) = 0;
    virtual int add_temporary_address(const char* address, const char* mask, uint32_t adapter) = 0;
    virtual int remove_temporary_address() = 0;
    virtual void notify_server_shutdown() = 0;
    // What this process lacks for the path's later steps (an ICMP socket
    // on the DirectPath, CAP_NET_ADMIN on the ServerPath), one line each
    // with how to get it; "" when nothing.
    virtual std::string missing_privileges(UpgradePath path) = 0;
    // The adapter and the PC address that reach device ("adapter eth0,
    // PC address 192.168.0.100"); "" when no route is known.
    virtual std::string route_to(const std::string& device) = 0;
    // Where this process lacks CAP_NET_ADMIN: one line that names the PC's
    // firewall (from the ruleset where it can be read, else that it may) as
    // what may drop the device's answers, and the capability. "" otherwise.
    virtual std::string firewall_note(const std::string& device) = 0;
    // The PC's firewall. Makes the device's answers to our own TFTP requests
    // pass a stateful firewall, for the rest of the run (where permitted).
    virtual void guard_own_transfers() = 0;
    // The input chains ("family table chain") that would drop UDP from the
    // device to port; empty when none, or when the ruleset cannot be read.
    virtual std::vector<std::string> dropping_chains(const std::string& device, uint16_t port) = 0;
    // Lets UDP from the device to the ports in at the head of the chains,
    // until the program ends. 0, or -1.
    virtual int allow_inbound(const std::string& device, const std::vector<uint16_t>& ports,
                              const std::vector<std::string>& chains) = 0;
    // True once the program started without waiting (imgserv) has ended on
    // its own, before the shutdown notice released it.
    virtual bool server_ended() = 0;
    // The channel on which imgserv reports; nullptr where there is none.
    virtual ProgressCodes* progress_codes() = 0;
    // When the device gives no answer: the line that names the first broken
    // link of the way to it (upgrade/flow/broken_link.h); "" where unknown.
    virtual std::string no_answer_note() = 0;
    // The adapters a device may be cabled to, as the kernel lists them now
    // (common/adapters.h). False when they cannot be looked at: the run does
    // not wait for the cable then.
    virtual bool look_at_cable(std::vector<Adapter>& out) = 0;
    // Whether the device answers an ICMP echo; true too where echo cannot be
    // tried, so that a carrier alone lets the run go on.
    virtual bool device_answers_echo(const std::string& device) = 0;
    // Deletes the PC's learnt (not permanent) neighbour entry of the device,
    // so that a device back with another MAC address (its boot loader's, a
    // replaced unit's) is asked for again at once. Nothing where it cannot.
    virtual void forget_device_neighbour() = 0;
    // The ARP probe (common/arp_probe.h) for target (dotted quad) on
    // adapter a; Failed where no packet socket can be had.
    virtual ArpResult probe_arp(const Adapter& a, const std::string& target,
                                const ArpSchedule& schedule, MacAddress* mac) = 0;
    // Gives adapter the address (dotted quad, /24) for the rest of the run:
    // lifetime-bound, kept alive until the run ends, removed however it
    // ends. 0, or -errno (-EPERM where lanflash-net lacks CAP_NET_ADMIN).
    virtual int add_adapter_address(const std::string& address, uint32_t adapter) = 0;
    // Whether a socket of this process may keep to adapter (SO_BINDTODEVICE),
    // as every socket to the device does once it is chosen. 0, or -errno.
    virtual int may_keep_to(const std::string& adapter) = 0;
};
