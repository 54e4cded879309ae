#pragma once
// Process-wide protection of the secrets a run holds (the admin password,
// the saved settings with their passwords).

// Marks the process as not dumpable and sets its core size limit to 0: a
// crash (also under sudo) writes no core file with those secrets, and no
// unprivileged process can attach to it or read its memory. Call it first
// thing in main(), before any secret is read.
void harden_process();
