#pragma once
// upgrade-bench: one run of upgrade per port, each in a network namespace of
// its own, watched together. The ports are set up before the first run
// starts and each goes back (namespace, addresses, up state) as soon as its
// run has ended, whatever ended it.
#include <cstdint>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "upgradebench/bench_rows.h"
#include "upgradebench/port_netns.h"
#include "upgradebench/port_run.h"

struct BenchOptions {
    bool yes = false;
    bool json = false;
    std::string address;
    std::string passwordFile;  // absolute
    std::string package;       // absolute
    std::vector<std::string> ports;
};

struct BenchPort {
    PortOrigin origin;
    std::string netnsName;
    UniqueFd netns;
    UniqueFd record;      // locked while this bench holds the port
    bool inside = false;  // the port is in its namespace
    RunProcess run;
    bool reaped = false;
    int64_t reapedAtMs = 0;
    int waitStatus = 0;
    bool outEnded = false, errEnded = false;
    bool finished = false;  // run over, port back
    std::string outBuf, errBuf, lastErr;
    PortRow row;
};

// Where the records of the ports in use live (root's, 0700).
inline constexpr char kBenchRecordDir[] = "/run/lanflash-bench";

// Puts back every port that a bench which is gone (SIGKILL) left in its
// namespace, and removes those namespaces; says so on standard error.
void clean_leftovers(int originFd);
// Records the port, makes its namespace, moves it in and brings it up.
int setup_port(BenchPort& p, std::string* problem);
// Moves the port back into originFd's namespace (the bench's own) with its
// addresses and up state, removes its namespace and its record. False when
// the port could not go back; what is left is then said, and left for the
// next start to clean.
bool teardown_port(BenchPort& p, int originFd);

// The runs, their table and their questions until every run has ended and
// every port is back. The bench's exit status.
int run_bench(const BenchOptions& options, std::vector<BenchPort>& ports, int originFd);
