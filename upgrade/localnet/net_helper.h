#pragma once
// upgrade's side of lanflash-net, the program beside it that holds the
// network capabilities (netpriv/): started once at the beginning of a run
// over a socket pair, asked one request at a time (common/net_request.h).
// upgrade itself holds no capability; what it gets from the helper are
// opened sockets and changes that the helper undoes when upgrade's end of
// the socket closes, however upgrade ends.
#include <cstdint>
#include <string>

#include "common/net_request.h"
#include "common/unique_fd.h"

// Starts lanflash-net (found like the other helper programs,
// helper_program_path) unless it runs already. 0, or -errno.
int net_helper_start();

// Sends one request, starting the helper first when needed, and waits for
// its reply. 0 on "ok" (*detail gets the text after "ok", *fd the socket
// that came with it), else the reply's -errno (-EPIPE when the helper is
// not there). Any thread; requests are taken one at a time.
int net_helper_request(const NetRequest& request, std::string* detail = nullptr,
                       UniqueFd* fd = nullptr);

// Closes upgrade's end and waits, briefly, for the helper to undo what it
// did and end. Also an exit cleanup. A later request starts a new helper.
void net_helper_stop();

// The helper's pid while it runs; 0 when none.
int net_helper_pid();

// The run's device (dotted quad), and the adapter of its temporary address.
int net_helper_choose_device(const std::string& device);
int net_helper_choose_adapter(uint32_t adapter);

// UDP port 69 on every address, for imgserv. 0, or -errno.
int net_helper_tftp_server_socket(UniqueFd* fd);
// A raw ICMP socket. 0, or -errno.
int net_helper_icmp_socket(UniqueFd* fd);
// A packet socket for ARP frames on adapter (the probe for the device and
// for a free address). 0, or -errno.
int net_helper_arp_socket(uint32_t adapter, UniqueFd* fd);
