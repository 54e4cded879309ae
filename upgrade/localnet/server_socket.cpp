#include "upgrade/localnet/server_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/unique_fd.h"

int open_tftp_server_socket(std::string* problem, uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd.release();
    const int err = errno;
    if (problem) {
        const std::string where = "UDP port " + std::to_string(port);
        if (err == EACCES || err == EPERM)
            *problem =
                "upgrade lacks CAP_NET_BIND_SERVICE, needed to serve the images to the "
                "device on " +
                where +
                ": run as root (\"sudo ./upgrade\"), or grant it once with \"sudo setcap "
                "cap_net_admin,cap_net_raw,cap_net_bind_service+ep ./upgrade\".";
        else if (err == EADDRINUSE)
            *problem = "Another program of this PC already serves " + where +
                       " (a TFTP server?): stop it for the upgrade; the device fetches its "
                       "images from this PC on that port.";
        else
            *problem = "Cannot open " + where + " to serve the images: " + std::strerror(err) + ".";
    }
    return -err;
}
