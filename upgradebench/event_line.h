#pragma once
// upgrade's --json lines as the bench reads them: flat objects whose values
// are strings, numbers, booleans or null (docs/json.md). A line that is not
// such an object is no event.
#include <map>
#include <string>
#include <string_view>

struct JsonValue {
    enum class Kind { Null, Bool, Number, String };
    Kind kind = Kind::Null;
    std::string text;  // a string's value, or a number as written
    bool flag = false;
};
using JsonObject = std::map<std::string, JsonValue>;

// Parses one line; false (out unspecified) for anything but one flat object.
bool parse_event_line(std::string_view line, JsonObject& out);

// The member's text, or fallback where it is absent or no string.
std::string text_of(const JsonObject& o, const std::string& key, const std::string& fallback = "");
// The member as an integer, or fallback where it is absent, null or no number.
long long number_of(const JsonObject& o, const std::string& key, long long fallback = -1);
bool flag_of(const JsonObject& o, const std::string& key);

// text as a JSON string, quotes included. The texts come from upgrade's own
// lines (valid UTF-8) or from the command line.
std::string json_quote(std::string_view text);

// The event line (an object) with a "port" member added at its end.
std::string with_port(std::string_view line, const std::string& port);
