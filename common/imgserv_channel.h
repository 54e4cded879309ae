#pragma once
// What passes between upgrade and the package's local TFTP server imgserv:
// one connected pair of Unix datagram sockets that upgrade makes, imgserv
// inheriting one end as descriptor kChannelFd, named to it by the
// environment variable kChannelFdVariable. Nobody else can send on it or
// read from it. imgserv sends one little-endian int32 progress code per
// datagram; any datagram from upgrade asks it to quit.
#include <cstdint>

inline constexpr int kChannelFd = 3;
inline constexpr char kChannelFdVariable[] = "IMGSERV_CHANNEL_FD";

// What else upgrade hands over: the UDP socket that it bound to port 69 for
// imgserv to serve on (descriptor kTftpSocketFd, named by
// kTftpSocketFdVariable), the device's address, the only host that imgserv
// answers (kClientVariable), and the only files it serves, plain names joined
// by '/' (kImagesVariable).
inline constexpr int kTftpSocketFd = 4;
inline constexpr char kTftpSocketFdVariable[] = "IMGSERV_TFTP_FD";
inline constexpr char kClientVariable[] = "IMGSERV_CLIENT";
inline constexpr char kImagesVariable[] = "IMGSERV_IMAGES";

// The fixed abstract socket names of an imgserv started without the
// inherited channel (by hand). upgrade neither binds nor sends to them: any
// user could take them first.
inline constexpr char kProgressChannelName[] = "quenbylar_progress";
inline constexpr char kShutdownChannelName[] = "quenbylar_thisthis";

// Progress codes. 0 and 10000: preparing; 10002: the device has fetched
// everything; 10003: the device never came; any other: a percentage.
inline constexpr int32_t kImgservStarted = 0;
inline constexpr int32_t kImgservWaiting = 10000;
inline constexpr int32_t kImgservDone = 10002;
inline constexpr int32_t kImgservNoDevice = 10003;
