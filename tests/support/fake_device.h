#pragma once
// The device as the tests want it: its address, adapter and account kept as
// plain members, every request recorded as one line ("get ver.dat ver",
// "identify-board", "save-to-flash", ...) and answered from the members.
// The transfers may be handed to a real peer instead (onGet/onPut: the TFTP
// client against in.tftpd, a device in memory). Header only, so that fuzz
// targets use it too.
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "upgrade/core/device.h"
#include "upgrade/core/shared.h"

class FakeDevice : public Device {
public:
    FakeDevice() : log(ownLog_) {}
    // Records into log, which a PC-side double may share, so that one list
    // holds the calls of both seams in their order.
    explicit FakeDevice(std::vector<std::string>& sharedLog) : log(sharedLog) {}

    std::vector<std::string>& log;
    std::string deviceVersion = "1.60.10.0.30-ALDER\n";  // served as "ver.dat"
    bool serveVersion = true;
    std::string deviceSettings = "SYS_Name=admin\nSYS_Password=secret\n";  // the backup
    const char* board = "ALDER";
    SaveReply saveReply;  // what every save-to-flash request is answered
    // Where the transfers go when set (else recorded, and "ver.dat" served).
    std::function<int32_t(const char* remote, const char* local)> onGet;
    std::function<void(const char* remote, const char* local)> onPut;

    std::string address() const override
    {
        const std::lock_guard lock(m_);
        return address_;
    }
    void set_address(const char* text) override
    {
        const std::lock_guard lock(m_);
        address_.assign(text ? text : "");
        if (address_.size() > kDeviceIpSize - 1)
            address_.resize(kDeviceIpSize - 1);
    }
    int32_t adapter() const override { return adapterIndex_; }
    std::string adapter_name() const override { return adapterName_; }
    void set_adapter(int32_t index, const std::string& name) override
    {
        adapterIndex_ = index;
        adapterName_ = name;
    }
    const char* credentials() const override { return account_; }
    void set_credentials(const char* name, const char* password, size_t password_len) override
    {
        join_account(account_, kCredentialsSize, name, password, password_len);
    }
    // For a test: the account as it stands before the call under test.
    void set_account(const char* text) { copy_text(account_, kCredentialsSize, text); }
    void load_backup_credentials() override { log.push_back("load-credentials"); }

    int32_t get_file(const char* remote, const char* local) override
    {
        if (onGet)
            return onGet(remote, local);
        log.push_back(std::string("get ") + remote + " " + local);
        if (std::string(remote) != "ver.dat" || !serveVersion)
            return -1;
        return written(local, deviceVersion) ? 0 : -1;
    }
    void put_file(const char* remote, const char* local) override
    {
        if (onPut)
            return onPut(remote, local);
        log.push_back(std::string("put ") + local + " " + remote);
    }
    int32_t read_version(const char* local) override { return get_file("ver.dat", local); }
    const char* identify_board() override
    {
        log.push_back("identify-board");
        return board;
    }
    int32_t save_settings_backup() override
    {
        log.push_back("backup");
        return written(g_backupPath, deviceSettings) ? 0 : -1;
    }
    void request_save_to_flash() override { log.push_back("save-to-flash"); }
    SaveReply save_to_flash_reply() override { return saveReply; }

private:
    // Owner only, as the device's files hold its passwords.
    static bool written(const char* path, const std::string& text)
    {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool whole =
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        return ::close(fd) == 0 && whole;
    }

    mutable std::mutex m_;
    std::vector<std::string> ownLog_;
    std::string address_;
    int32_t adapterIndex_ = -1;
    std::string adapterName_;
    char account_[kCredentialsSize] = "";
};
