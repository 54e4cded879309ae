#pragma once
// The log of one run of upgrade: a file of its own in the state directory,
// "upgrade-YYYYMMDD-HHMMSS-PID.log", owner-only (0600), of which the newest
// kRunLogsKept stay. It holds what the person saw and answered (statuses,
// boxes, answers), every line of the TFTP client and the echo probe and
// every error, each line with the time of day. The admin password is never
// handed to it: the password prompt logs only whether one was given.
#include <string>
#include <string_view>

#include "upgrade/core/client_output.h"

inline constexpr int kRunLogsKept = 10;

// Opens this run's log in dir (an existing, checked state directory) and
// removes the oldest logs there beyond kRunLogsKept. The first line names
// the program's start and command (which never holds a secret). 0 or -errno;
// without a log every entry is dropped.
int open_run_log(const std::string& dir, const std::string& command);
// The open log's path; empty when none is open.
std::string run_log_path();
// Appends one entry per line of text, tagged with what it is ("status",
// "box", "answer", "tftp", ...); empty lines are dropped. Any thread.
void run_log(std::string_view what, std::string_view text);
// Test seam: closes the log.
void close_run_log();

// Sends the TFTP client's lines to the log; those that are shown (errors
// always, the rest with --verbose) also go to show, or to the standard
// streams when show is null.
void route_client_lines_to_log(bool verbose, ClientSink show = nullptr);

// One error of the program that no box tells: into the log, tagged "error",
// and shown as one whole line (on the terminal's writer where there is one,
// else on standard error). Any thread.
void report_error(std::string_view text);

// One line of a helper program's output (netreach, imgserv), without its
// line end: to the log, tagged with the program, and with --verbose also
// shown as one whole line (on the terminal's writer where there is one, else
// on standard error: never on standard output, the JSON stream). Any thread.
void log_helper_line(std::string_view program, std::string_view line);
