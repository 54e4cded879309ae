#pragma once
// The logic of the upgrade dialog, without any widget: what Start, Exit, the
// abort hot key, the 300 ms tick and imgserv's progress codes do. The thread
// rules are DialogLogic's.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "upgrade/flow/dialog_logic.h"
#include "upgrade/flow/flow_ops.h"
#include "upgrade/flow/phase_ticks.h"
#include "upgrade/flow/progress_steps.h"
#include "upgrade/flow/run_status.h"
#include "upgrade/flow/version_after.h"

// The progress counters of the phase machines; they live for the whole run
// and are never set back.
struct PhaseCounters {
    int32_t checkTicks = 0;
    int32_t phaseTicks = 0;
    int32_t finishTicks = 0;
    int32_t legacyRebootTicks = 0;
    int32_t legacySaveTicks = kSaveFirstTick;
    int32_t directWaitTicks = 0;
    int32_t directEndTicks = 0;
    int32_t serverWaitTicks = 0;
    bool serverStarted = false;
    int32_t serverFlashTicks = 0;
    int32_t serverRebootTicks = 0;
    int32_t serverSaveTicks = kSaveFirstTick;
};

class UpgradeDialogLogic final : public DialogLogic {
public:
    // nowMs: the clock of the step's seconds (ProgressSteps); tests inject one.
    UpgradeDialogLogic(FlowOps& ops, Device& device, std::function<int64_t()> nowMs = {});
    // Stops what still runs (as Exit does, without closing anything).
    ~UpgradeDialogLogic() override;
    UpgradeDialogLogic(const UpgradeDialogLogic&) = delete;
    UpgradeDialogLogic& operator=(const UpgradeDialogLogic&) = delete;

    DialogKind kind() const override { return DialogKind::Upgrade; }
    // Reads "upgrade.ini", shows the caution box. The address field then
    // holds address().
    void init() override;
    // An invalid address is told in a box and changes nothing. Ignored once
    // an upgrade has started.
    void start(const std::string& address) override;
    void exit() override;
    // Runs Exit on Yes even while the Exit button is disabled.
    void hot_key() override;
    void tick() override;
    void progress_code(int32_t code) override;

    const std::string& address() const override { return address_; }
    bool started() const override { return started_; }
    bool exit_enabled() const override { return exitEnabled_.load(); }
    int run_status() const override;

    // For tests: the dialog's words and counters.
    int32_t progress_value() const { return progressValue_.load(); }
    // The LegacyPath's stage: the images, then the save-to-flash request (one
    // tick), then the reboot and the restore.
    enum class LegacyStage { Transfer, SaveRequested, Restarting };
    LegacyStage legacy_stage() const { return legacyStage_; }
    const PhaseCounters& counters() const { return c_; }
    StepInfo step() const { return steps_.info(); }
    // What the device has now and what to do, said when the run is aborted
    // now ("" once the run has its end).
    std::string abort_advice() const;
    // Joins the worker once it ended by itself (tests).
    void wait_worker();
    // Waits for the version fetch after the path, once started (tests).
    void wait_after_check() { after_.wait(); }
    // Stops the worker and the runner and releases what their transfer left
    // open; they send, write and change nothing afterwards.
    void stop_threads();

private:
    void worker();
    void stop_upgrade_work();
    // Exit, then advice (if any) for the person before the dialog closes.
    void exit_telling(const std::string& advice);
    void enable_exit(int outcome);

    void legacy_transfer_tick();
    void direct_tick();
    void server_tick();
    // After the images: the reboot countdown, the restore's state, and once
    // the settings are back, the save countdown (one tick of each).
    void reboot_restore_tick(bool legacy);
    void save_countdown(int32_t& ticks);
    void reboot_countdown(bool legacy, int32_t& ticks);
    void follow_restore_state(bool legacy);
    void bar(int64_t position);
    // Once the device answers again after the images: its version once more.
    // Same lets the path end as it does; Ended: the run ended as not done.
    enum class AfterStep { Waiting, Same, Ended };
    AfterStep after_version_tick(bool restoring);
    // Ends the run as not done: the status, then the box that says the
    // rest; later ticks change nothing.
    void end_incomplete(const std::string& status, const std::string& text);
    // The save-to-flash request, its reply watched by the ticks (first: the
    // LegacyPath's request for the new firmware).
    void save_to_flash(bool first);
    void follow_save_reply();
    // Tells the front end the step the shared words show (tick thread).
    void report_step();
    void add_temporary_address();

    FlowOps& ops_;
    Device& device_;
    std::string address_;
    bool started_ = false;
    std::atomic<bool> exitEnabled_{true};
    std::atomic<int> outcome_{RunAborted};
    std::atomic<int32_t> progressValue_{0};
    LegacyStage legacyStage_ = LegacyStage::Transfer;
    bool ended_ = false;         // tick thread
    bool deviceCameUp_ = false;  // tick thread: the DirectPath's echo came back
    bool saveWatched_ = false;   // tick thread: a save-to-flash reply to read
    bool saveIsFirst_ = false;
    bool askingRetry_ = false;  // tick thread: the version retry question is open
    int versionRetries_ = 0;    // tick thread
    PhaseCounters c_;
    ProgressSteps steps_;
    std::jthread worker_;
    std::jthread runner_;
    AfterVersionCheck after_;
};

// Ends the process with status 0 after showing text once, the way FatalError
// ends it with 1: the LegacyPath's final success must not look like a failure.
void end_with_success(const char* text);
