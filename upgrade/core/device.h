#pragma once
// Everything a run asks of the device, in one interface: where it is (its
// address and the PC's adapter it is cabled to), the account its web server
// wants, the two TFTP transfers, the board page, the save-to-flash request and
// its reply, the backup of its settings and the read of its firmware version.
// The flow, the script runner, the settings merge and the backup are given
// one (a reference, never a global); the program binds the real one
// (upgrade/flow/real_device.h), tests a FakeDevice (tests/support). Another
// kind of device is another implementation of this class.
#include <cstddef>
#include <cstdint>
#include <string>

// What the device answered to the last save-to-flash request.
struct SaveReply {
    enum Kind {
        None,      // no request made
        Pending,   // neither a reply nor the reply limit yet
        Accepted,  // a 2xx status, or a reply without a status line
        Refused,   // any other HTTP status
        NoReply,   // none within the limit, or the request could not be made
    } kind = None;
    int status = 0;      // the reply's HTTP status; 0 without one
    std::string detail;  // the failure's text for NoReply
};

class Device {
public:
    virtual ~Device() = default;

    // The address text (at most 128 characters); "" while none is known.
    // Set by Start and by the script lines "connect" and "host:" on the
    // thread that runs the step; read from any thread.
    virtual std::string address() const = 0;
    virtual void set_address(const char* text) = 0;
    // The PC's adapter the device is cabled to (--interface): its index, -1
    // while none is chosen, and its name. Set on the main thread before the
    // dialog opens; read from any thread after.
    virtual int32_t adapter() const = 0;
    virtual std::string adapter_name() const = 0;
    virtual void set_adapter(int32_t index, const std::string& name) = 0;

    // "name:password" for HTTP Basic authorization; "" means none. Secret:
    // never written to a log, a trace line or a file. Set on the thread that
    // identifies the board or loads the backup, before the later requests.
    virtual const char* credentials() const = 0;
    // name ":" the first password_len bytes of password (up to a NUL), cut
    // to fit the account's field.
    virtual void set_credentials(const char* name, const char* password, size_t password_len) = 0;
    // Takes the account of the settings backup; a missing backup, or "admin"
    // with no password, leaves the account as it is.
    virtual void load_backup_credentials() = 0;

    // The transfers in the transfer mode in force (TFTP). A get gives 0 once
    // the whole file is in local, else -1. One at a time.
    virtual int32_t get_file(const char* remote, const char* local) = 0;
    virtual void put_file(const char* remote, const char* local) = 0;
    // The firmware's version file into local: 0, or -1.
    virtual int32_t read_version(const char* local) = 0;
    // Product type of the device's board, or nullptr when it is in no row.
    virtual const char* identify_board() = 0;
    // Fetches the device's settings into the backup: 0 or -1.
    virtual int32_t save_settings_backup() = 0;
    // Sends the save-to-flash request without waiting for its reply.
    virtual void request_save_to_flash() = 0;
    // The reply to the last save-to-flash request, without waiting.
    virtual SaveReply save_to_flash_reply() = 0;
};
