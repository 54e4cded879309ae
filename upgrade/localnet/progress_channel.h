#pragma once
// The channel on which imgserv reports its progress codes to upgrade: an
// abstract Unix datagram socket that upgrade binds, one little-endian int32
// per datagram, accepted only from a sender with upgrade's own user id.
#include <cstdint>

#include "common/unique_fd.h"

class ProgressChannel {
public:
    // Binds the channel. 0, or -errno (another upgrade holds it: -EADDRINUSE).
    int open();
    // For an event loop: readable when a datagram waits.
    int fd() const { return fd_.get(); }
    // Reads one waiting datagram without blocking. True with its code; false
    // when none waits or it was dropped (wrong size, another user).
    bool read_code(int32_t& code);

private:
    UniqueFd fd_;
};

// Sends one code to the channel (non-blocking). 0, or -errno (no receiver).
int send_progress_code(int32_t code);
