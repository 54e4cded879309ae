/*
 * Keeps the wording of status lines, boxes and titles apart from the logic that picks them, along
 * with one command line and a netmask. UpgradeDialogLogic sets some texts as they stand and fills
 * others through with_values, so the number and order of the values must match the conversions in
 * the text. A name without "Format" may still hold a %s, as kAbortedWhileSending does. Some
 * entries are fragments that begin with a space or a percent sign and make sense only behind other
 * text. Being inline, each array is one object however many sources include the header.
 */
#pragma once
// The flow's own texts, byte for byte as the person sees them. Texts that
// take a number or a name are printf formats applied to that value only.

namespace flow_text {
// Application start.
inline constexpr char kAppName[] = "upgrade";
// Differs from kRestoreTitle, "Restore Setting", in the case of one letter, so the two are not
// interchangeable.
inline constexpr char kRestoreAppName[] = "Restore setting";
inline constexpr char kUsageAppName[] = "Upgrade Usage: ";
inline constexpr char kAnotherInstance[] =
    "Another instance of this application is already running, exiting...\n";
inline constexpr char kRestoreAttention[] =
    "Attention: \n\nYou ONLY need to run 'upgrade -restore' if the upgrade program just tell you "
    "do that.\nIf not so, please exit.";
inline constexpr char kUsage[] =
    "Usage: \n\n1. To upgrade, type 'upgrade'.\n\n2. To restore settings, type 'upgrade "
    "-restore'.\n"
    "Attention: you only need to run 'upgrade -restore' if upgrade program tell you do that.\n\n";

// Package settings.
inline constexpr char kSettingsMissing[] = "Error: upgrade.ini is not found!";
// The dialog's init() does not use this one: any result of load_package_settings() other than 1
// ends there with kSettingsMissing.
inline constexpr char kSettingsInvalid[] = "Error: invalid file content (upgrade.ini)!";

// Version check and paths.
inline constexpr char kUnknownHardware[] =
    "The hardware id of your device is unknown or not supported by this program.";
inline constexpr char kNoPackageVersion[] = "ver.dat not found in the upgrade program package!";
inline constexpr char kEmptyPackageVersion[] = "ver.dat is empty!";
inline constexpr char kProductMismatch[] =
    "Product type mismatched: the firmware is not for your device!";
inline constexpr char kNotFoundFormat[] = "Error: %s is not found!";
// Only the lock key and the version request have gone out when it is said.
inline constexpr char kCannotStartHead[] =
    "The upgrade cannot go on, no image has been sent to the device yet:\n\n";
// %s: "lanflash-net", "netreach" or both, "lacks" or "lack", then the
// grants (kSetcapLine) of the programs that lack it.
inline constexpr char kNoNetAdmin[] =
    "%s %s CAP_NET_ADMIN, needed for the PC's temporary address, the route to the device and "
    "the firewall: run as root (\"sudo ./upgrade\"), or grant it once with %s.\n";
// One grant; %s: the capabilities, then the program's path.
inline constexpr char kSetcapLine[] = "\"sudo setcap %s+ep %s\"";
// The PC's firewall; %s: the ports ("port 69", "ports 61112 and 69"), then
// the device.
inline constexpr char kFirewallAsk[] =
    "The firewall of this PC would drop what the device sends to it during this upgrade: UDP to "
    "%s from %s.\n\nLet it in until this program ends?";
// Takes three values: the ports, the device, and the one in parentheses. It ends with a colon and
// a line break, so the commands to run have to follow it.
inline constexpr char kFirewallBlocked[] =
    "The firewall of this PC drops what the device sends to it during this upgrade: UDP to %s "
    "from %s (%s).\n\nLet it in, then start again:\n";
// The firmware before and after: the device's, then the package's.
inline constexpr char kVersionsFormat[] = "device %s \u2192 package %s";
// The package's version comes first and the device's second, the reverse of kVersionsFormat.
// Swapped values would still print, but would tell the person the opposite.
inline constexpr char kOlderPackageFormat[] =
    "The package holds firmware %s, which is older than the firmware %s that the device "
    "runs.\n\nInstall the older firmware all the same? Click 'Yes' to go on, or 'No' to leave "
    "the device as it is.";
// Takes a single version, since the device and the package hold the same one.
inline constexpr char kSamePackageFormat[] =
    "The device runs firmware %s already, the one that the package holds.\n\nInstall it again? "
    "Click 'Yes' to go on, or 'No' to leave the device as it is.";
// The worker fills in the device's version when confirm_versions() returns false without a stop
// request. The run then ends as RunAborted with Exit enabled.
inline constexpr char kNothingSentFormat[] = "Nothing was sent: the device keeps firmware %s.";
// The status line holds one line; the box beside a status says the rest.
inline constexpr char kCheckingAfter[] = "Checking the device's firmware version, please wait ...";
// The value is the version the device reports: "1.02" gives "Device still runs 1.02: power-cycle
// it, then retry." The longer explanation is in kStillRunsFormat.
inline constexpr char kStillRunsStatusFormat[] =
    "Device still runs %s: power-cycle it, then retry.";
// Says neither success nor failure, because without a version there is nothing to compare.
// kAfterUnreadable is the longer text for the same case.
inline constexpr char kAfterUnreadableStatus[] =
    "Result not checked: the device's version cannot be read.";
// The value in parentheses is the reason for the refusal; kSaveRefusedFormat takes the same reason
// and adds where the backup is.
inline constexpr char kSaveRefusedStatusFormat[] =
    "Device refused to save the firmware (%s): not upgraded.";
inline constexpr char kStillRunsFormat[] =
    "The device still runs firmware %s, not the package's: the upgrade did not take. Power the "
    "device off and on and run upgrade again; if it keeps that firmware, use the recovery "
    "program.";
inline constexpr char kAfterUnreadable[] =
    "The device is up, but its firmware version could not be read: the result could not be "
    "checked. Look up its firmware version on its web page before you rely on it.";
// Ends in a question, so it needs a box with Yes and No. The settings are still unwritten while it
// is open, and the backup remains the way to restore them later.
inline constexpr char kVersionRetry[] =
    "The device answers again, but its firmware version could not be read, so its settings have "
    "not been written to it.\n\nIf you can ping the device now, you may try again. You also may "
    "run \"upgrade -restore\" later to restore your settings.\n\nDo you want to retry now?";
// The leading space lets it follow a finished sentence; the value says where the backup is.
inline constexpr char kSettingsKeptFormat[] =
    " Its settings were not written to it; their backup is kept in %s.";
// Two values in this order: the reason for the refusal, then the place of the backup.
inline constexpr char kSaveRefusedFormat[] =
    "The device refused to save the new firmware to its flash (%s): nothing more was sent to it, "
    "and the backup of its settings is kept in %s.";
// Added to a failed version check where lanflash-net could not let the
// device's answers in; %s: the grant (kSetcapLine).
inline constexpr char kFirewallMayDrop[] =
    "If this PC has a stateful firewall, it may drop the device's answers: lanflash-net lacks "
    "CAP_NET_ADMIN, which lets them in for upgrade's own transfers; run upgrade as root (\"sudo "
    "./upgrade\") or grant it once with %s.";
// %s: the chains ("inet filter input").
inline constexpr char kFirewallDropsFormat[] =
    "The firewall of this PC (nftables chain %s) drops the device's answers, and lanflash-net "
    "could not let them in for upgrade's own transfers: let UDP from the device in, or run "
    "upgrade as root (\"sudo ./upgrade\").";
// Holds a conversion although its name does not say so: the value is the place where the backup
// was to be written.
inline constexpr char kBackupFailed[] = "Error: the settings of your device cannot be saved in %s!";

// Upgrade dialog.
inline constexpr char kUpgradeTitle[] = "Upgrade Firmware";
// init() sets it only after load_package_settings() has returned 1, before the caution box opens.
inline constexpr char kTypeAddress[] =
    "Please type in the device IP address, then click <Start> ...";
// Goes before the rejected address, with kInvalidAddressTail behind it: "IP Address: abc is
// invalid!" Neither half holds a conversion, so the address is not a printf argument here.
inline constexpr char kInvalidAddressHead[] = "IP Address: ";
inline constexpr char kInvalidAddressTail[] = " is invalid!";
// start() sets it before it creates the worker thread, so it cannot overwrite a status that the
// worker sets.
inline constexpr char kCheckingVersion[] = "Checking current firmware version, please wait ...";
// Shown for kCheckNoVersion, after which the run ends as RunIncomplete. If there is a firewall
// note, it follows in a box before Exit is enabled.
inline constexpr char kVersionNotFound[] = "Version is not found, please use recovery program. ";
// Set before confirm_versions() runs, so it does not mean that the upgrade has been agreed to or
// that an image has been sent.
inline constexpr char kVersionRetrieved[] = "Firmware information retrieved.";
inline constexpr char kPreparingData[] = "Preparing data, please wait...";
inline constexpr char kConnecting[] = "Connecting to the device, please wait ...";
// hot_key() asks this with No as the default button; any answer but Yes leaves the run going.
inline constexpr char kReallyAbort[] = "Do you really want to abort?";
// What an aborted run left on the device and what to do, by where it was.
inline constexpr char kAbortedBeforeImages[] =
    "Aborted before any image was sent: the device is unchanged. Fix what stopped you and run "
    "upgrade again.";
// abort_advice() picks it while the script runs, no version check is active and g_bytesToSend is
// not 0. With 5000 bytes to send this text is used, with 0 it is kAbortedBeforeImages. The value
// is the address given to start().
inline constexpr char kAbortedWhileSending[] =
    "Aborted while the images were sent: the device does not have all of its new firmware. Do "
    "not switch it off; wait a minute, check that it answers (ping %s) and run upgrade again.";
// The fallback of abort_advice(): the run has started and has no end yet, the script is not
// running, and the restore is in none of the states that lead to kAbortedBeforeSettings.
inline constexpr char kAbortedWhileRewriting[] =
    "Aborted while the device rewrites its flash or reboots: leave it powered for a few minutes, "
    "it finishes by itself.";
// Appended to kAbortedWhileRewriting, hence the leading space. It is left out on the DirectPath
// and when the restore is unavailable or skipped, so nobody is sent to a restore that does not
// apply.
inline constexpr char kAbortedRestoreLater[] =
    " Then run 'upgrade -restore' to put its settings back.";
// Used while the restore runs, has been sent, is saving, has timed out or is asking. The address
// is fixed in the text; start() marks the restore RestoreUnavailable for a non-default address,
// and that state does not lead here.
inline constexpr char kAbortedBeforeSettings[] =
    "Aborted before the settings were put back: the device has its new firmware and the backup "
    "stays. Run 'upgrade -restore' once the device answers at 192.168.0.1.";
inline constexpr char kAbortedRestore[] =
    "Aborted: the device may not have all of the saved settings; the backup stays. Run "
    "'upgrade -restore' again once the device answers at 192.168.0.1.";

// Phase timers.
inline constexpr char kPhaseTexts[6][64] = {
    "Connected to device, checking, please wait...",
    "Analyzing firmware components, please wait...",
    "Rearranging flash memory, please wait...",
    "Preparing data, please wait...",
    "Final preparation for upgrade, please wait...",
    "Data transmit will start, please wait...",
};
// The component's number comes first, then its percentage: 2 and 37 give "Updating image component
// 2: 37", without a percent sign.
inline constexpr char kImageComponentFormat[] = "Updating image component %d: %d";
// Takes the component's number only; the 100 is part of the text.
inline constexpr char kImageComponentDoneFormat[] = "Updating image component %d: 100";
// Plain text to put behind a number. As a printf format it would be an incomplete conversion.
inline constexpr char kPercentDot[] = "%.";
inline constexpr char kTransferCompletedFlash[] =
    "Transfer completed, rearranging flash memory, please wait... ";
inline constexpr char kPreparingRestore[] = "Preparing to restore settings, system will reboot...";
inline constexpr char kUpgradeCompleted[] = "Upgrade completed, please exit this program.";
inline constexpr char kLegacySuccess[] =
    "Your firmware has been upgraded successfully. \n\nPlease unplug the power cord from the "
    "router/gateway and then plug it back in to complete the upgrade.";
inline constexpr char kUpdatingImageFormat[] = "Updating Image   %d";
// Says "flash" where kTransferCompletedFlash says "flash memory"; both end in a space that belongs
// to the text.
inline constexpr char kTransferCompletedDirect[] =
    "Transfer completed, rearranging flash, please wait... ";
inline constexpr char kSystemRebooting[] = "System is rebooting, please wait ... ";
inline constexpr char kSystemUp[] = "System is up, please exit this program.";
inline constexpr char kDeviceNotBack[] =
    "Device did not answer again, check cable and power, then exit.";
inline constexpr char kServerTimeout[] =
    "Error: Timeout: maximum try times reached. \n\nPlease check network connection or the "
    "firmware on device.";
// To be joined behind a number, as in "37% completed." It must not be used as a printf format,
// where "% c" is a conversion that takes an argument.
inline constexpr char kPercentCompleted[] = "% completed.";
// Has a tab before the number, which kUpdatingImageFormat does not.
inline constexpr char kServerImageFormat[] = "Updating Image   \t%d";
inline constexpr char kServerFailed[] = "Failure to run tftpd.";
// A command with its options, not a text for the person: changing a letter changes how imgserv is
// run.
inline constexpr char kServerCommand[] = "imgserv -qnby";
// Two addresses are on the same network under this mask when their first three numbers are equal.
inline constexpr char kTemporaryMask[] = "255.255.255.0";
inline constexpr char kConfigRestored[] =
    "Configuration restored, please wait for the device to reboot ...";
inline constexpr char kDeviceRebooting[] = "System on the device is rebooting ...";
inline constexpr char kWaitReboot[] = "Please wait for the device to reboot ...";
inline constexpr char kRestoringSettings[] = "Restoring previous settings ...";

// Restore dialog.
inline constexpr char kRestoreTitle[] = "Restore Setting";
inline constexpr char kNoBackup[] =
    "Cannot find configuration record of your device!\n\nPossible reasons:\n1. You have not run "
    "upgrade program before; \n2. Your settings have been restored sucessfully; \n3. Restore "
    "setting functionality doesn't apply for your case. \n\nYou only need to use this function "
    "if upgrade program prompt you do that.\n\nSetting cannot be restored, please configure your "
    "router manually.";
inline constexpr char kClickStartRestore[] = "Please click <Start> to begin restore settings ...";
inline constexpr char kRestoreFailed[] = "Restore setting failed, please exit this program.";
// Ends in a question, so the box that shows it must offer Yes and No.
inline constexpr char kRestoreTimeout[] =
    "Error: restore setting timeout.\n\nPlease make sure the Router/Gateway is properly connected "
    "to this computer,\nand your network configuration for your PC is correct.\n\nDo you want to "
    "try again?";
}  // namespace flow_text
