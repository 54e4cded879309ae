#pragma once
// What the TFTP client tells about itself: the trace lines of every layer
// and the failure reporter that hands a problem to FatalError. The lowest
// unit of the client: the engine, the transport and the local files use it,
// and it uses none of them.
#include <atomic>
#include <cstdint>

// Trace lines on standard error while set ("trace" command).
extern std::atomic<bool> g_trace;

// Callers test tracing() first, so that nothing is formatted otherwise.
inline bool tracing() { return g_trace.load(std::memory_order_relaxed); }

// Writes one trace line: the formatted text, a line break, a flush.
void tftp_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
