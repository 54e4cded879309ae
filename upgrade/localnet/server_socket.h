#pragma once
// The UDP socket on which imgserv serves the device (TFTP, port 69). upgrade
// binds it, so that imgserv needs no privilege of its own, and hands it over
// as an inherited descriptor (common/imgserv_channel.h).
#include <cstdint>
#include <string>

inline constexpr uint16_t kTftpServerPort = 69;

// A UDP socket bound to port on every address of this host (the temporary
// address that the ServerPath adds later included), close-on-exec. The
// descriptor, or -errno with a line for the person in *problem (when given):
// -EACCES without CAP_NET_BIND_SERVICE, -EADDRINUSE when another program
// serves on the port.
int open_tftp_server_socket(std::string* problem = nullptr, uint16_t port = kTftpServerPort);
