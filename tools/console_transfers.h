#pragma once
// What tftpscript adds around upgrade's transfers for a person at a console:
// a bound on the server's silence (upgrade has its version watchdog, a
// console has nothing else), an exit status that tells whether every
// transfer happened, and no partial file left behind by a failed get.
#include <cstdint>
#include <stop_token>

#include "upgrade/tftp/script.h"
#include <mutex>
#include <string>

#include "upgrade/core/device.h"
#include "upgrade/tftp/transport.h"

constexpr uint32_t kDefaultSilenceLimitS = 15;
// Longest limit that -w takes, in seconds (a day).
constexpr uint32_t kMaxSilenceLimitS = 86400;

// A datagram layer over another one that gives a transfer up once limit_ms
// passed on the installed clock without a datagram from the server (the
// host the transfer sends to), counted from the opening of its socket:
// the clock is read only when a receive wait ends without a datagram, so a
// transfer that flows costs no clock read per block (the limit may come up
// to one receive wait late).
// FatalError with a text that names the limit. Should FatalError return, a
// stop is requested on stop, which the transfer's thread has installed, so
// that the transfer ends all the same. limit_ms 0: no limit. Without
// limit_puts a put is left to its own resend schedule (its request is sent
// again every 30 s, and given up after about 300 s), which a shorter limit
// would cut before the first resend.
class SilenceLimit final : public DatagramIo {
public:
    SilenceLimit(DatagramIo& inner, uint32_t limit_ms, std::stop_source stop,
                 bool limit_puts = true);

    int32_t open(const NetAddr* peer) override;
    void close(int32_t handle) override;
    int32_t send(int32_t handle, const uint8_t* data, int32_t length, const NetAddr& to) override;
    int32_t recv(int32_t handle, uint8_t* buffer, int32_t capacity, NetAddr* from) override;

private:
    DatagramIo& inner_;
    uint32_t limit_ms_;
    std::stop_source stop_;
    bool limit_puts_;
    uint32_t last_ms_ = 0;  // when the server was last heard, at most
    bool heard_ = false;    // a datagram of the server since the last empty wait
    uint32_t server_ip_ = 0;
};

// The device as a console reaches it: a host the person named (and the
// script's "connect" and "host:" lines), and upgrade's transfers to it,
// counting each one that did not happen (local file not opened, host not
// resolved, stopped). A get that does not complete removes the regular file
// it created or truncated; standard output and other special files are left
// alone. A console speaks only TFTP: it has no web account, no board page, no
// save-to-flash and no backup (each answers "none" without a packet).
class ConsoleDevice final : public Device {
public:
    std::string address() const override;
    void set_address(const char* text) override;
    int32_t adapter() const override { return -1; }
    std::string adapter_name() const override { return {}; }
    void set_adapter(int32_t, const std::string&) override {}
    const char* credentials() const override { return ""; }
    void set_credentials(const char*, const char*, size_t) override {}
    void load_backup_credentials() override {}
    int32_t get_file(const char* remote, const char* local) override;
    void put_file(const char* remote, const char* local) override;
    int32_t read_version(const char* local) override { return get_file("ver.dat", local); }
    const char* identify_board() override { return nullptr; }
    int32_t save_settings_backup() override { return -1; }
    void request_save_to_flash() override {}
    SaveReply save_to_flash_reply() override { return {}; }

private:
    mutable std::mutex m_;  // the address: the script's thread and the exit's
    std::string address_;
};

// Transfers that did not happen, including get and put lines refused by the
// interpreter (a name or the host missing).
int32_t console_failed_transfers();

// Removes the file of the get in progress, if it may be removed (see
// ConsoleDevice::get_file); harmless otherwise.
void console_discard_partial();
// The console's exit: a fatal report inside a get ends the process here, so
// the get's partial file is removed first. Install with set_exit_hook.
void console_exit(int status);

void console_reset_for_test();
