#pragma once
// Files of the package directory (the current directory) that more than one
// part of the system names.

// The device's version line, fetched from the device by the version check;
// the converter compares it with the package's.
inline constexpr char kDeviceVersionFile[] = "ver";
// The package's version line.
inline constexpr char kPackageVersionFile[] = "ver.dat";
// The key that opens the device's TFTP server to what follows it; sent
// under the same name before the version check and before a restored
// configuration.
inline constexpr char kLockKeyFile[] = "tftplock.key";
