/*
 * Opens the UDP socket that serves the images and returns its descriptor, or -errno with an
 * optional explanation for the user. The TFTP port is requested from the helper process, any other
 * port is bound in this process, and both paths share the error texts at the end.
 */
#include "upgrade/localnet/server_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/unique_fd.h"
#include "upgrade/localnet/net_helper.h"

namespace {
// Another port than TFTP's is a test's: bound here, without the helper.
int bind_here(uint16_t port)
{
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd && ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd.release();
    // When socket() failed, bind is skipped and errno is still that of socket(). The value is
    // taken before fd closes on return, so the close cannot change it.
    return -errno;
}
}  // namespace

int open_tftp_server_socket(std::string* problem, uint16_t port)
{
    int err = 0;
    if (port == kTftpServerPort) {
        // Port 69 needs CAP_NET_BIND_SERVICE, which only lanflash-net holds.
        UniqueFd fd;
        err = net_helper_tftp_server_socket(&fd);
        if (err == 0)
            return fd.release();
    } else {
        err = bind_here(port);
        // Here a success is the descriptor itself, 0 included, while the helper path above returns
        // 0 and delivers the socket through fd.
        if (err >= 0)
            return err;
    }
    // Made positive to compare with the errno names and for strerror, then negated again on
    // return: a port in use arrives as -EADDRINUSE and leaves as the same value.
    err = -err;
    if (problem) {
        const std::string where = "UDP port " + std::to_string(port);
        const char* who = port == kTftpServerPort ? "lanflash-net" : "upgrade";
        if (err == EACCES || err == EPERM)
            *problem = std::string(who) +
                       " lacks CAP_NET_BIND_SERVICE, needed to serve the images to the "
                       "device on " +
                       where +
                       ": run as root (\"sudo ./upgrade\"), or grant it once with \"sudo setcap "
                       "cap_net_admin,cap_net_raw,cap_net_bind_service+ep ./" +
                       who + "\".";
        else if (err == EADDRINUSE)
            *problem = "Another program of this PC already serves " + where +
                       " (a TFTP server?): stop it for the upgrade; the device fetches its "
                       "images from this PC on that port.";
        else if (err == EPIPE || err == ENOENT)
            *problem = "lanflash-net, the program beside upgrade that opens " + where +
                       ", cannot be started: reinstall lanflash.";
        else
            *problem = "Cannot open " + where + " to serve the images: " + std::strerror(err) + ".";
    }
    return -err;
}
