#include "upgrade/flow/path_rows.h"

#include "upgrade/core/ui.h"

#include "upgrade/flow/phase_ticks.h"
#include "upgrade/flow/texts.h"
#include "upgrade/tftp/echo_probe.h"

namespace {

constexpr FlowStep kDirectSteps[] = {FlowStep::CheckVersion, FlowStep::Send, FlowStep::DeviceWrites,
                                     FlowStep::Rebooting, FlowStep::DeviceUp};
constexpr FlowStep kRestoringSteps[] = {FlowStep::CheckVersion, FlowStep::Send,
                                        FlowStep::DeviceWrites, FlowStep::Rebooting,
                                        FlowStep::Restoring,    FlowStep::Saving};

// The DirectPath's writing and reboot are one echo window, which covers both.
constexpr int kEchoWindowTicks = static_cast<int>(kEchoWindowMs / kTickMs);

// In the order of UpgradePath's values.
const PathRow kRows[] = {
    // The LegacyPath's writing waits up to the save request, its reboot from
    // the bar's start to the restore.
    {UpgradePath::LegacyPath, "tftpupdt.ini", flow_text::kConnecting, false, PathNeed::Nothing,
     kRestoringSteps, kSaveRequestTick, kRestoreTick - kRebootBarTick, false, false, true,
     flow_text::kUpgradeCompleted},
    {UpgradePath::DirectPath, "tftpupd1.ini", flow_text::kPreparingData, false,
     PathNeed::EchoSocket, kDirectSteps, kEchoWindowTicks, kEchoWindowTicks, true, false, false,
     flow_text::kSystemUp},
    // The ServerPath's writing moves with imgserv's percentages; its reboot
    // counts from 0.
    {UpgradePath::ServerPath, "tftpupd2.ini", flow_text::kConnecting, true, PathNeed::NetAdmin,
     kRestoringSteps, -1, kRestoreTick, false, true, true, flow_text::kUpgradeCompleted},
};

}  // namespace

const PathRow& path_row(UpgradePath path) { return kRows[static_cast<int32_t>(path)]; }

const PathRow& current_path_row() { return path_row(g_upgradePath.load()); }
