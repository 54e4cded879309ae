#pragma once
// Control ids of the dialog templates. A control's object name is "id"
// followed by its number, so tests and the flow's wiring find it by id.
#include <QString>

inline constexpr int kIdStart = 1;  // also OK of the password prompt
inline constexpr int kIdExit = 2;
inline constexpr int kIdUpgradeAddress = 1000;
inline constexpr int kIdUpgradeProgress = 1001;
inline constexpr int kIdUpgradeStatus = 1002;
inline constexpr int kIdPassword = 1007;
inline constexpr int kIdRestoreProgress = 1008;
inline constexpr int kIdRestoreStatus = 1010;
inline constexpr int kIdRestoreAddress = 1011;

inline QString control_name(int id) { return QStringLiteral("id%1").arg(id); }
