#pragma once
// Whether this process may do what netreach and upgrade's temporary address
// need, asked of the kernel rather than guessed from the user id: a process
// started through `setcap` holds the capabilities without being root, and a
// root process may have dropped them.
#include <linux/capability.h>

// True when the calling thread holds cap (CAP_NET_ADMIN, CAP_NET_RAW, ...)
// in its effective set.
bool has_capability(int cap);

// True when the calling thread holds any capability in its effective set.
bool has_any_capability();

// True when running the program at path gives a process cap in its
// effective set: the file's capabilities (setcap) grant it, or this process
// is root and the program inherits everything.
bool program_gets_capability(const char* path, int cap);
