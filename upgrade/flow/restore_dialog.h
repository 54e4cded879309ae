#pragma once
// The logic of the restore dialog ("upgrade -restore"), without any widget:
// it puts back the settings that an earlier run saved. Entry points as in
// UpgradeDialogLogic, all on the front end's user-interface thread.
#include <atomic>
#include <cstdint>

#include "upgrade/flow/flow_ops.h"
#include "upgrade/flow/run_status.h"

class RestoreDialogLogic {
public:
    explicit RestoreDialogLogic(FlowOps& ops) : ops_(ops) {}
    // Ends a worker that still runs.
    ~RestoreDialogLogic();
    RestoreDialogLogic(const RestoreDialogLogic&) = delete;
    RestoreDialogLogic& operator=(const RestoreDialogLogic&) = delete;

    // Finds the backup (FatalError when there is none) and shows the dialog's
    // texts. The address is always the default one and cannot be changed.
    void init();
    // Start: runs the restore worker and the 300 ms tick. Once only.
    void start();
    void exit();
    void hot_key();
    void tick();

    bool started() const { return started_; }
    bool exit_enabled() const { return exitEnabled_.load(); }
    int run_status() const { return outcome_.load(); }
    int32_t restore_ticks() const { return restoreTicks_; }
    int32_t reboot_ticks() const { return rebootTicks_; }

private:
    void enable_exit(int outcome);

    FlowOps& ops_;
    bool started_ = false;
    std::atomic<bool> exitEnabled_{true};
    std::atomic<int> outcome_{RunAborted};
    int32_t restoreTicks_ = 0;
    int32_t rebootTicks_ = -15;
};
