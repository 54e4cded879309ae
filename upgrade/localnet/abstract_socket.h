#pragma once
// Unix datagram sockets in the abstract namespace (a name without a file,
// local to the network namespace), as upgrade and imgserv use them.
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>

// The address of name; *len gets the length to pass with it.
sockaddr_un abstract_address(const char* name, socklen_t* len);

// Sends one datagram to name without blocking. 0, or -errno (-ECONNREFUSED
// when nobody has bound the name, -EAGAIN when the receiver's queue is full).
int send_abstract_datagram(const char* name, const void* bytes, size_t len);
