#pragma once
// Unix sockets in the abstract namespace (a name without a file, local to
// the network namespace): upgrade's single-instance guard is one.
#include <sys/socket.h>
#include <sys/un.h>

// The address of name; *len gets the length to pass with it.
sockaddr_un abstract_address(const char* name, socklen_t* len);
