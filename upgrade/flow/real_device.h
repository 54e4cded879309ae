#pragma once
// The device behind the real subsystems: the TFTP client, the web access and
// the settings backup. Its state is the process-wide words of core/shared.h
// (g_deviceIp, g_deviceAdapter, g_credentials); this is the one place that
// reads and writes them, and the one place that gives a device socket its
// address (and adapter).
#include "upgrade/core/device.h"

class RealDevice final : public Device {
public:
    std::string address() const override;
    void set_address(const char* text) override;
    int32_t adapter() const override;
    std::string adapter_name() const override;
    void set_adapter(int32_t index, const std::string& name) override;

    const char* credentials() const override;
    void set_credentials(const char* name, const char* password, size_t password_len) override;
    void load_backup_credentials() override;

    int32_t get_file(const char* remote, const char* local) override;
    void put_file(const char* remote, const char* local) override;
    int32_t read_version(const char* local) override;
    const char* identify_board() override;
    int32_t save_settings_backup() override;
    void request_save_to_flash() override;
    SaveReply save_to_flash_reply() override;
};
