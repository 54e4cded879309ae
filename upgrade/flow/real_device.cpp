/*
 * Implements the Device interface by forwarding each call to the shared device words, the TFTP
 * client, the web access or the settings backup. The object holds no state of its own here, so a
 * change made through it is seen by all code that reads those words. Both transfer directions look
 * the address up afresh for each file, so set_address() takes effect from the next transfer.
 */
#include "upgrade/flow/real_device.h"

#include <string>

#include "common/adapter_binding.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/restore/backup.h"
#include "upgrade/tftp/transfer.h"
#include "upgrade/web/board.h"

namespace {
constexpr char kVersionFile[] = "ver.dat";
}

std::string RealDevice::address() const { return device_ip(); }

void RealDevice::set_address(const char* text) { set_device_ip(text); }

int32_t RealDevice::adapter() const { return g_deviceAdapter.load(); }

std::string RealDevice::adapter_name() const { return device_adapter_name(); }

// A negative index means no adapter: the binding gets an empty name, whatever name was passed.
void RealDevice::set_adapter(int32_t index, const std::string& name)
{
    set_device_adapter(index, name);
    // Every socket to the device keeps to it from now on.
    set_device_binding(index >= 0 ? name : std::string());
}

// Hands out the shared buffer itself, so a later set_credentials() changes the text behind the
// pointer.
const char* RealDevice::credentials() const { return g_credentials; }

void RealDevice::set_credentials(const char* name, const char* password, size_t password_len)
{
    join_account(g_credentials, kCredentialsSize, name, password, password_len);
}

// The leading :: is needed: inside the class the plain name finds this member, which takes no
// argument, and the call would not compile.
void RealDevice::load_backup_credentials() { ::load_backup_credentials(*this); }

int32_t RealDevice::get_file(const char* remote, const char* local)
{
    // Kept in a local string so that the pointer given to the client stays valid for the whole
    // transfer.
    const std::string host = address();
    // The client's own lines name no file: the log says which one follows.
    run_log("transfer", std::string("get ") + remote + " from " + host + " into " + local);
    return tftp_get_file(host.c_str(), remote, local);
}

void RealDevice::put_file(const char* remote, const char* local)
{
    const std::string host = address();
    run_log("transfer", std::string("put ") + local + " to " + host + " as " + remote);
    tftp_put_file(host.c_str(), remote, local);
}

// The remote name is fixed, so callers choose only the local file; the result is that of
// get_file().
int32_t RealDevice::read_version(const char* local) { return get_file(kVersionFile, local); }

const char* RealDevice::identify_board() { return ::identify_board(*this); }

int32_t RealDevice::save_settings_backup() { return ::save_settings_backup(*this); }

void RealDevice::request_save_to_flash() { ::request_save_to_flash(*this); }

SaveReply RealDevice::save_to_flash_reply() { return ::save_to_flash_reply(); }
