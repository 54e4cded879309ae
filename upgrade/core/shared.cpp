/*
 * Holds the values that several threads of the upgrade share. Phases and byte counts are bare
 * atomics; the device address and adapter name are texts, each behind its own lock and handed out
 * as copies. The two text builders cut to the buffer's size.
 */
#include "upgrade/core/shared.h"

#include <cstring>
#include <mutex>

std::atomic<UpgradePath> g_upgradePath{UpgradePath::DirectPath};
std::atomic<int32_t> g_transferPhase{PhaseScriptRunning};
std::atomic<int32_t> g_restoreState{RestorePending};
std::atomic<int32_t> g_bytesSent{0};
std::atomic<int32_t> g_bytesToSend{0};

char g_deviceIp[kDeviceIpSize] = "";
namespace {
std::mutex g_deviceIpLock;
}

void set_device_ip(const char* text)
{
    const std::lock_guard lock(g_deviceIpLock);
    copy_text(g_deviceIp, kDeviceIpSize, text);
}

std::string device_ip()
{
    const std::lock_guard lock(g_deviceIpLock);
    return g_deviceIp;
}

std::atomic<int32_t> g_deviceAdapter{-1};
namespace {
std::mutex g_deviceAdapterLock;
std::string g_deviceAdapterName;
}  // namespace

void set_device_adapter(int32_t index, const std::string& name)
{
    // The name is set before the index, so a thread that sees the new index finds its name too.
    const std::lock_guard lock(g_deviceAdapterLock);
    g_deviceAdapterName = name;
    g_deviceAdapter.store(index);
}

std::string device_adapter_name()
{
    const std::lock_guard lock(g_deviceAdapterLock);
    return g_deviceAdapterName;
}

char g_credentials[kCredentialsSize] = "";
char g_backupPath[kBackupPathSize] = "";

void join_account(char* dst, int size, const char* name, const char* password, size_t password_len)
{
    if (size <= 0)
        return;
    // One byte is kept for the terminator: size 8 with "admin" and "xyz" gives "admin:x".
    const size_t room = static_cast<size_t>(size - 1);
    size_t len = 0;
    for (const char* p = name; *p && len < room; ++p)
        dst[len++] = *p;
    if (len < room)
        dst[len++] = ':';
    for (size_t i = 0; i < password_len && password[i] && len < room; ++i)
        dst[len++] = password[i];
    dst[len] = '\0';
}

void copy_text(char* dst, int size, const char* src)
{
    if (size <= 0)
        return;
    size_t n = src ? std::strlen(src) : 0;
    if (n > static_cast<size_t>(size - 1))
        n = static_cast<size_t>(size - 1);
    // A null src counts as empty and must not reach memmove.
    if (n)
        std::memmove(dst, src, n);
    dst[n] = '\0';
}
