#pragma once
// The local side of a transfer: opening, reading and writing the local file
// in netascii or octet form, and the end-of-transfer checks. Failures are
// reported through report_failure (upgrade/tftp/diagnostics.h).
#include <cstdint>
#include <cstdio>

#include "upgrade/tftp/transfer_mode.h"

// Opens the local file of a transfer with the open-mode text ("wb" for a
// get, "rb" for a put). The name "-" selects standard output, which is used
// as it is and never closed; it can only be written, so "-" with a read mode
// fails. On success forgets the netascii state of the previous transfer.
// nullptr when the file cannot be opened (nothing is reported: the caller
// writes its own line).
FILE* file_open(const char* name, const char* mode);

// Reads up to capacity bytes of the put's next DATA payload into buffer:
// octet bytes as they are; netascii with LF -> CR LF and CR -> CR NUL, a pair
// split at the end of the buffer carried into the next call. The count (0 at
// the end of the file), or -1 after a read failure (reported): the put must
// then not go on, or the device would take a cut file for the whole image.
int32_t read_local(FILE* file, uint8_t* buffer, int32_t capacity, int32_t mode);

// Writes the payload of one DATA packet of a get: octet as it is; netascii
// with CR LF -> LF and CR NUL -> CR, a CR at the end of a packet held for the
// next one. Failures are reported.
void write_local(FILE* file, const uint8_t* data, int32_t length, int32_t mode);

// End of a transfer: reports a netascii CR or character still pending, then
// closes the file (not standard output).
void file_close(FILE* file);
// Closes the file without the end checks: for a transfer that was stopped.
void file_release(FILE* file);
