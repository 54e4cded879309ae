#pragma once
// upgrade-bench's command line.
#include "upgradebench/bench.h"

// Fills options from argv. -1 to go on; otherwise the status to exit with
// (--help and --version answered on standard output, a usage error said
// on standard error).
int parse_bench_options(int argc, char** argv, BenchOptions& options);
