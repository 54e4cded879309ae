#pragma once
// The tick counts at which the upgrade dialog's phase machines act
// (phase_ticks.cpp). The step display reads the same counts for the most
// seconds a wait can take.
#include <cstdint>

// LegacyPath, once the device has the images (finishTicks from 0): the flash
// text, then the save request (or the end, without a converter).
inline constexpr int32_t kFlashTextTick = 10;
inline constexpr int32_t kSaveRequestTick = 60;

// The reboot countdown (legacyRebootTicks, serverRebootTicks). The ServerPath
// counts from 0 and lets imgserv go at kServerQuitTick; the LegacyPath
// starts at kRebootBarTick, where the bar begins to move.
inline constexpr int32_t kServerQuitTick = 25;
inline constexpr int32_t kRebootBarTick = 75;
inline constexpr int32_t kRebootingTextTick = 125;
inline constexpr int32_t kRestoringTextTick = 300;
inline constexpr int32_t kRestoreTick = 350;

// The save countdown once the settings are restored (legacySaveTicks,
// serverSaveTicks): the device saves them, then restarts.
inline constexpr int32_t kSaveFirstTick = -15;
inline constexpr int32_t kSaveRebootingTick = 30;
inline constexpr int32_t kSaveDoneTick = 100;
