#pragma once
// The local side of a transfer: opening, reading and writing the local file
// in netascii or octet form, the end-of-transfer checks, and the failure
// reporter of the TFTP client.
#include <cstdint>
#include <cstdio>

// Opens the local file of a transfer with the open-mode text ("wb" for a
// get, "rb" for a put). The name "-" selects standard output, which is used
// as it is and never closed; it can only be written, so "-" with a read mode
// fails. On success sets nextblknum to first_block and forgets the netascii
// state of the previous transfer. nullptr when the file cannot be opened
// (nothing is reported: the caller writes its own line).
FILE* file_open(const char* name, const char* mode, int32_t first_block);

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

// Most recent failure text of the TFTP client, cut to fit.
constexpr int kErrorTextSize = 256;
extern char g_errorText[kErrorTextSize];

// Writes the formatted text to standard error as a line (a line break is
// added unless the text ends with one), keeps it (without that break) in
// g_errorText and hands it to FatalError, which returns only while errors
// are quieted or after the first report. format is always one of the fixed
// texts: outside text (names, server messages) only ever travels as an
// argument. Returns 0.
int32_t report_failure(const char* format, ...) __attribute__((format(printf, 1, 2)));
