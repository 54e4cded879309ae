#pragma once
// The logic of the restore dialog ("upgrade -restore"), without any widget:
// it puts back the settings that an earlier run saved. The thread rules are
// DialogLogic's.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "upgrade/flow/dialog_logic.h"
#include "upgrade/flow/flow_ops.h"
#include "upgrade/flow/run_status.h"

class RestoreDialogLogic final : public DialogLogic {
public:
    RestoreDialogLogic(FlowOps& ops, Device& device);
    // Ends a worker that still runs.
    ~RestoreDialogLogic() override;
    RestoreDialogLogic(const RestoreDialogLogic&) = delete;
    RestoreDialogLogic& operator=(const RestoreDialogLogic&) = delete;

    DialogKind kind() const override { return DialogKind::Restore; }
    // Finds the backup (FatalError when there is none) and shows the dialog's
    // texts. The address is always the default one and cannot be changed.
    void init() override;
    // Start: on a thread of its own finds the device's adapter and gives it
    // an address as an upgrade does (wait_for_cable, give_adapter_address),
    // then runs the restore worker and the 300 ms tick. Once only.
    void start();
    // The typed address does not count: the address cannot be changed.
    void start(const std::string&) override { start(); }
    void exit() override;
    void hot_key() override;
    void tick() override;

    const std::string& address() const override { return address_; }
    bool started() const override { return started_; }
    bool exit_enabled() const override { return exitEnabled_.load(); }
    int run_status() const override { return outcome_.load(); }
    int32_t restore_ticks() const { return restoreTicks_; }
    int32_t reboot_ticks() const { return rebootTicks_; }
    // While the adapter is looked for, before the worker starts.
    bool preparing() const { return preparing_.load(); }

private:
    void enable_exit(int outcome);
    void prepare();
    // Ends the preparation and waits for its thread.
    void stop_preparing();

    FlowOps& ops_;
    Device& device_;
    const std::string address_;
    bool started_ = false;
    std::atomic<bool> exitEnabled_{true};
    std::atomic<int> outcome_{RunAborted};
    int32_t restoreTicks_ = 0;
    int32_t rebootTicks_ = -15;
    bool saveWatched_ = false;            // tick thread: a save-to-flash reply to log
    std::atomic<bool> preparing_{false};  // set by start, cleared by the preparing thread
    std::jthread preparation_;
};
