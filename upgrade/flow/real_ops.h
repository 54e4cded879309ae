#pragma once
// FlowOps bound to the real subsystems: the TFTP client, the web access, the
// restore, and the local network helpers.
#include "upgrade/flow/flow_ops.h"

// Whether address is the one given to the device's bare adapter
// (real_cable.cpp): the ServerPath's temporary address is then that one, and
// it is kept until the run ends.
bool held_for_the_adapter(const char* address);

class RealFlowOps final : public FlowOps {
public:
    // Inside upgrade the script interpreter's prompt is noise between the
    // status lines: it is turned off for the whole process.
    RealFlowOps();
    int32_t get_file(const char* remote, const char* local) override;
    void put_file(const char* remote, const char* local) override;
    const char* identify_board() override;
    void load_backup_credentials() override;
    int32_t save_settings_backup() override;
    void request_save_to_flash() override;
    SaveReply save_to_flash_reply() override;
    int32_t bind_converter() override;
    void run_script() override;
    void start_restore_worker() override;
    void stop_restore_worker() override;

    // real_localnet.cpp
    PcAddress discover_local_address() override;
    int run_program(const char* command_line, bool wait) override;
    int add_temporary_address(const char* address, const char* mask, uint32_t adapter) override;
    int remove_temporary_address() override;
    void notify_server_shutdown() override;
    bool server_ended() override;
    ProgressCodes* progress_codes() override;
    std::string missing_privileges(UpgradePath path) override;
    void guard_own_transfers() override;
    std::string firewall_note(const std::string& device) override;
    std::string route_to(const std::string& device) override;
    std::vector<std::string> dropping_chains(const std::string& device, uint16_t port) override;
    int allow_inbound(const std::string& device, const std::vector<uint16_t>& ports,
                      const std::vector<std::string>& chains) override;

    // real_cable.cpp
    std::string no_answer_note() override;
    void forget_device_neighbour() override;
    bool look_at_cable(std::vector<Adapter>& out) override;
    bool device_answers_echo(const std::string& device) override;
    ArpResult probe_arp(const Adapter& a, const std::string& target, const ArpSchedule& schedule,
                        MacAddress* mac) override;
    int add_adapter_address(const std::string& address, uint32_t adapter) override;
};
