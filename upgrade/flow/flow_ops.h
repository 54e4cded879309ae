#pragma once
// What the flow asks of the device (transfers, web server), the settings
// restore and the local network helpers, in one interface. The program binds
// it to the real subsystems (real_ops.h); tests put a recording double in its
// place, so that the phase machines and the path preparation run without a
// device.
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
#include "upgrade/core/shared.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/web/board.h"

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

    // Device transfers in the transfer mode in force (TFTP). A get gives 0
    // once the whole file is in local, else -1.
    virtual int32_t get_file(const char* remote, const char* local) = 0;
    virtual void put_file(const char* remote, const char* local) = 0;
    // Product type of the device's board, or nullptr when it is in no row.
    virtual const char* identify_board() = 0;
    virtual void load_backup_credentials() = 0;
    // Fetches the device's settings into the backup g_backupPath: 0 or -1.
    virtual int32_t save_settings_backup() = 0;
    virtual void request_save_to_flash() = 0;
    // The reply to the last save-to-flash request, without waiting.
    virtual SaveReply save_to_flash_reply() { return {}; }
    // 0: the settings are not carried; other: carry them.
    virtual int32_t bind_converter() = 0;
    // Body of the script runner thread (the path's script, then on the
    // DirectPath the reboot watch).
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
    virtual std::string missing_privileges(UpgradePath /*path*/) { return {}; }
    // The adapter and the PC address that reach device ("adapter eth0,
    // PC address 192.168.0.100"); "" when no route is known.
    virtual std::string route_to(const std::string& /*device*/) { return {}; }
    // Where this process lacks CAP_NET_ADMIN: one line that names the PC's
    // firewall (from the ruleset where it can be read, else that it may) as
    // what may drop the device's answers, and the capability. "" otherwise.
    virtual std::string firewall_note(const std::string& /*device*/) { return {}; }
    // The PC's firewall. Makes the device's answers to our own TFTP requests
    // pass a stateful firewall, for the rest of the run (where permitted).
    virtual void guard_own_transfers() {}
    // The input chains ("family table chain") that would drop UDP from the
    // device to port; empty when none, or when the ruleset cannot be read.
    virtual std::vector<std::string> dropping_chains(const std::string& /*device*/,
                                                     uint16_t /*port*/)
    {
        return {};
    }
    // Lets UDP from the device to the ports in at the head of the chains,
    // until the program ends. 0, or -1.
    virtual int allow_inbound(const std::string& /*device*/, const std::vector<uint16_t>& /*ports*/,
                              const std::vector<std::string>& /*chains*/)
    {
        return 0;
    }
    // True once the program started without waiting (imgserv) has ended on
    // its own, before the shutdown notice released it.
    virtual bool server_ended() { return false; }
    // The channel on which imgserv reports; nullptr where there is none.
    virtual ProgressCodes* progress_codes() { return nullptr; }
    // When the device gives no answer: the line that names the first broken
    // link of the way to it (upgrade/flow/broken_link.h); "" where unknown.
    virtual std::string no_answer_note() { return {}; }
    // The adapters a device may be cabled to, as the kernel lists them now
    // (common/adapters.h). False when they cannot be looked at: the run does
    // not wait for the cable then.
    virtual bool look_at_cable(std::vector<Adapter>& /*out*/) { return false; }
    // Whether the device answers an ICMP echo; true too where echo cannot be
    // tried, so that a carrier alone lets the run go on.
    virtual bool device_answers_echo(const std::string& /*device*/) { return true; }
    // Deletes the PC's learnt (not permanent) neighbour entry of the device,
    // so that a device back with another MAC address (its boot loader's, a
    // replaced unit's) is asked for again at once. Nothing where it cannot.
    virtual void forget_device_neighbour() {}
    // The ARP probe (common/arp_probe.h) for target (dotted quad) on
    // adapter a; Failed where no packet socket can be had.
    virtual ArpResult probe_arp(const Adapter& /*a*/, const std::string& /*target*/,
                                const ArpSchedule& /*schedule*/, MacAddress* /*mac*/)
    {
        return ArpResult::Failed;
    }
    // Gives adapter the address (dotted quad, /24) for the rest of the run:
    // lifetime-bound, kept alive until the run ends, removed however it
    // ends. 0, or -errno (-EPERM where lanflash-net lacks CAP_NET_ADMIN).
    virtual int add_adapter_address(const std::string& /*address*/, uint32_t /*adapter*/)
    {
        return -EOPNOTSUPP;
    }
};
