#pragma once
// What the bench knows of each port's run, taken from the run's --json
// events, and how it is shown: a table line per port on a terminal, a line
// per change over a pipe, the summary and the exit status. No I/O here:
// events and times in, text out.
#include <cstdint>
#include <string>
#include <vector>

#include "upgradebench/event_line.h"

// The bench's exit status.
enum BenchStatus {
    kBenchDone = 0,         // every port's run ended done
    kBenchNotStarted = 1,   // the bench could not set up (privilege, port, namespace)
    kBenchInterrupted = 2,  // ended by SIGTERM or SIGHUP before every run ended
    kBenchFailedPorts = 3,  // at least one port's run did not end done
    kBenchUsage = 4,
};

struct PortRow {
    std::string port;
    std::string deviceMac;  // from the neighbour table; "" until known
    std::string deviceVersion, packageVersion, versionAfter;
    int stepNumber = 0, stepCount = 0;
    std::string stepText;
    int stepPercent = -1, stepElapsed = -1, stepMost = -1;
    bool stepWhole = false;
    int64_t stepAtMs = 0;  // when the step line came (the bench's clock)
    int percent = -1;      // the run's progress bar
    std::string status;
    std::string lastBox;  // the text of the box answered last
    std::string asking;   // the question that waits for the person, "" when none
    bool ended = false;
    int exitStatus = -1;
    std::string meaning;  // done, fatal, aborted, ... or "" without a result line
    std::string log;
    std::string reason;  // why the run did not end done
};

// Takes one event of the row's run at nowMs. The line to write over a pipe
// for it ("" when it changes nothing worth a line).
std::string apply_event(PortRow& row, const JsonObject& event, int64_t nowMs);
// The run's process ended without a result line: why (killed by a signal,
// could not start, what it said last on standard error).
void end_without_result(PortRow& row, const std::string& why);

// Whether the run ended done.
bool row_done(const PortRow& row);
// "Step 3 of 5: sending the firmware"; "" before the first step.
std::string step_column(const PortRow& row);
// "40 %", "37 s of at most 90 s", "12 s"; elapsed seconds run on between
// the run's step lines.
std::string progress_column(const PortRow& row, int64_t nowMs);
// "done", "asks", "FAILED: reason; log PATH", "" while it runs.
std::string result_column(const PortRow& row);
// "1.60.10.0.30 -> 1.60.10.0.68" (what is known so far).
std::string versions_column(const PortRow& row);

// The table: a heading and a line per port, each cut to width columns.
std::vector<std::string> table_lines(const std::vector<PortRow>& rows, int64_t nowMs,
                                     std::size_t width);
// A line per port with its result and log, and a last line that names the
// ports that did not end done.
std::vector<std::string> summary_lines(const std::vector<PortRow>& rows);
// The "summary" JSON event: every port with its result and log, and status.
std::string summary_event(const std::vector<PortRow>& rows, int status, double seconds);

// The exit status of a bench whose runs all ended (interrupted: a signal
// ended them).
int bench_status(const std::vector<PortRow>& rows, bool interrupted);
// The ports whose run did not end done, joined by blanks.
std::string failed_ports(const std::vector<PortRow>& rows);

// text on one line: line breaks and runs of blanks become one blank.
std::string one_line(const std::string& text);
