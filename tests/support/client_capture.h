#pragma once
// The TFTP client's and the echo probe's lines (upgrade/core/client_output.h)
// caught at their sink, as upgrade's run log takes them, instead of on the
// process's standard streams: the report lines ("Sent N bytes in", "Reply
// from", ...) apart from the trace and error lines. A kind that is not being
// caught goes on to its standard stream. From the test's thread; the lines
// may come from any thread.
#include <string>

// Start catching the report lines, or the trace and error lines.
void capture_client_report();
void capture_client_errors();
// What came since, and stop catching it. The sink is the standard streams
// again once neither kind is caught.
std::string captured_client_report();
std::string captured_client_errors();
