#pragma once
// Starting the package's helper programs (netreach, imgserv) and reading back
// the PC address that netreach found.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The PC address that netreach found, and the adapter that carries it.
struct PcAddress {
    std::string address;   // as "localip.ini" gives it (at most 31 characters)
    int32_t adapter = -1;  // interface index; -1 when no adapter carries it
};

// What upgrade hands to imgserv (common/imgserv_channel.h): descriptors of
// 0 or more become the child's kChannelFd and kTftpSocketFd, named in its
// environment; environment adds "NAME=value" entries, replacing any of ours.
struct ChildHandover {
    int channel_fd = -1;
    int tftp_fd = -1;
    std::vector<std::string> environment;
};

// Starts the program named by the first word of command_line, found beside
// the upgrade executable, with the rest as arguments (no shell), in a
// process group of its own. With wait, waits for its end without a limit:
// 0 when it ran (whatever its exit status), -1 when it could not start. A
// stop request to the waiting thread, or the exit cleanups, end the child at
// once (SIGTERM). Without wait, keeps the child until notify_server_shutdown
// and returns 0 once it has started. The child's standard output and error
// go, line by line, to log_helper_line (run_log.h), never to ours.
int run_program(const char* command_line, bool wait, const ChildHandover& handover);
// A channel_fd of 0 or more is handed over as imgserv's channel end.
int run_program(const char* command_line, bool wait, int channel_fd = -1);
// True when the program started without waiting has ended by itself (it is
// reaped then, and no longer held).
bool server_has_ended();

// Where run_program finds the program name.
std::string helper_program_path(const char* name);

// Runs netreach through the exchange file (which it is given the device's
// address in) and reads back the PC address it found (after a netreach run
// that found no device: the device address;
// empty when the file cannot be read), with the adapter that carries it.
PcAddress discover_local_address(const std::string& device);

// One datagram to imgserv's shutdown channel, then the child started without
// waiting is released. Harmless when no imgserv runs.
void notify_server_shutdown();

// Test seam: programs are looked for in directory instead of beside the
// executable; nullptr goes back. Set before any program is started.
void set_program_directory(const char* directory);
// The program started without waiting and not yet released; 0 when none.
pid_t server_process_id();
