#pragma once
// The channel on which imgserv reports its progress codes to upgrade and
// takes the shutdown notice (common/imgserv_channel.h): a connected pair of
// Unix datagram sockets, one end for imgserv to inherit. Codes are accepted
// only from a sender with upgrade's own user id.
#include <cstdint>

#include "common/unique_fd.h"

class ProgressChannel {
public:
    ~ProgressChannel();
    // Makes the pair. 0, or -errno.
    int open();
    // For an event loop: readable when a datagram waits.
    int fd() const { return fd_.get(); }
    // The end imgserv inherits (close-on-exec here); -1 once closed.
    int peer_fd() const { return peer_.get(); }
    // Drops our copy of imgserv's end once it has been handed over.
    void close_peer() { peer_.reset(); }
    // Reads one waiting datagram without blocking. True with its code; false
    // when none waits or it was dropped (wrong size, another user).
    bool read_code(int32_t& code);

private:
    UniqueFd fd_;
    UniqueFd peer_;
};

// Sends the shutdown notice on the open channel (non-blocking). 0, or
// -errno (-ENOTCONN when no channel is open, -ECONNREFUSED when imgserv's
// end is closed).
int send_shutdown_notice();

// Test seam: sends one code from imgserv's end of channel.
int send_progress_code(const ProgressChannel& channel, int32_t code);
