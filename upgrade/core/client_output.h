#pragma once
// Where the TFTP client and the echo probe write about their work: transfer
// summaries, echo lines, trace lines, failures and script command errors.
// Standard output and error by default (tftpscript); upgrade sends them to
// its run log and shows them only where asked (run_log.h).
#include <cstdarg>
#include <string_view>

enum class ClientLine {
    Report,  // "Sent N bytes in", "Reply from", "TimeOut", ... (standard output)
    Trace,   // packet trace lines (standard error)
    Error,   // failures and command errors (standard error)
};

// Receives each write as it was formatted (a line, or the part of one that
// the writer has so far). Any thread; calls are not serialized.
using ClientSink = void (*)(ClientLine kind, std::string_view text);
// nullptr goes back to the standard streams.
void set_client_sink(ClientSink sink);

// format is always a fixed text: outside text travels only as an argument.
void client_printf(ClientLine kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void client_vprintf(ClientLine kind, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
void client_write(ClientLine kind, std::string_view text);
