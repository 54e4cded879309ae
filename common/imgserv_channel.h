#pragma once
// What passes between upgrade and the package's local TFTP server imgserv.
// Both ends are abstract Unix datagram sockets (their names live in the
// network namespace, not the file system). The sender of progress codes and
// the receiver of the shutdown notice take their names from here only.
#include <cstdint>

// Bound by upgrade: one little-endian int32 progress code per datagram.
inline constexpr char kProgressChannelName[] = "quenbylar_progress";
// Bound by imgserv: any datagram asks it to quit.
inline constexpr char kShutdownChannelName[] = "quenbylar_thisthis";

// Progress codes. 0 and 10000: preparing; 10002: the device has fetched
// everything; 10003: the device never came; any other: a percentage.
inline constexpr int32_t kImgservStarted = 0;
inline constexpr int32_t kImgservWaiting = 10000;
inline constexpr int32_t kImgservDone = 10002;
inline constexpr int32_t kImgservNoDevice = 10003;
