// upgrade-bench reads the lines a run writes: whatever the bytes, a line is
// an event or none; an event with its port added reads back with that port
// and every member it had; any text quoted reads back as itself; and the
// table and summary are made from whatever the events held.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "upgradebench/bench_rows.h"
#include "upgradebench/event_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string quoted = "{\"t\":" + json_quote(bytes) + "}";
    JsonObject o;
    if (!parse_event_line(quoted, o) || text_of(o, "t") != bytes)
        std::abort();
    if (!parse_event_line(bytes, o))
        return 0;
    JsonObject withPort;
    if (!parse_event_line(with_port(bytes, "p0"), withPort) || text_of(withPort, "port") != "p0")
        std::abort();
    for (const auto& [key, value] : o)
        if (key != "port" && withPort.count(key) == 0)
            std::abort();
    PortRow row;
    row.port = "p0";
    apply_event(row, o, 1000);
    const std::vector<PortRow> rows{row};
    for (const std::string& line : table_lines(rows, 60000, 80))
        if (line.size() > 80)
            std::abort();
    summary_lines(rows);
    summary_event(rows, bench_status(rows, false), 1.0);
    return 0;
}
