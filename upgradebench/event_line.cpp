/*
 * Turns one line of JSON text into a map from keys to typed values, and writes text back out as
 * JSON. parse_event_line drives a Reader, a cursor whose methods share one index and report the
 * first mismatch as false, upon which the whole parse is given up. text_of, number_of and flag_of
 * then read the map and treat a member of the wrong kind like an absent one. json_quote and
 * with_port work on plain text and need no parse.
 */
#include "upgradebench/event_line.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

// Holds a view, not a copy, so the text must outlive the reader. i_ stays at or below s_.size(),
// which the substr calls rely on, since a start beyond the end would throw.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}

    void blanks()
    {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    bool take(char c)
    {
        blanks();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool at_end()
    {
        blanks();
        return i_ == s_.size();
    }
    // Does not look at what follows the word: of "trueish" it takes "true", and the caller then
    // fails on "ish" because it needs a comma or a closing brace.
    bool word(std::string_view w)
    {
        if (s_.substr(i_, w.size()) != w)
            return false;
        i_ += w.size();
        return true;
    }
    bool string(std::string& out);
    bool number(std::string& out);
    bool value(JsonValue& v);

private:
    bool escape(std::string& out);
    static void utf8(unsigned cp, std::string& out);

    std::string_view s_;
    std::size_t i_ = 0;
};

// Three bytes are enough, because four hex digits reach no higher than 0xffff. For 0xe9 the second
// branch applies: 0xe9 >> 6 is 3, giving 0xc3, and the low six bits 0x29 give 0xa9.
void Reader::utf8(unsigned cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

bool Reader::escape(std::string& out)
{
    if (i_ >= s_.size())
        return false;
    const char c = s_[i_++];
    switch (c) {
    case '"':
    case '\\':
    case '/':
        out += c;
        return true;
    case 'n':
        out += '\n';
        return true;
    case 't':
        out += '\t';
        return true;
    case 'r':
        out += '\r';
        return true;
    case 'b':
        out += '\b';
        return true;
    case 'f':
        out += '\f';
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    // The loop below reads four characters without looking for the end, so they must all be there.
    if (i_ + 4 > s_.size())
        return false;
    unsigned cp = 0;
    for (int k = 0; k < 4; ++k) {
        const char h = s_[i_++];
        const int d = h >= '0' && h <= '9'   ? h - '0'
                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                             : -1;
        if (d < 0)
            return false;
        cp = cp * 16 + static_cast<unsigned>(d);
    }
    // Surrogates stand for characters outside the first plane, which
    // upgrade writes as UTF-8 itself: one stands here as U+FFFD.
    utf8(cp >= 0xd800 && cp <= 0xdfff ? 0xfffd : cp, out);
    return true;
}

bool Reader::string(std::string& out)
{
    if (!take('"'))
        return false;
    out.clear();
    while (i_ < s_.size()) {
        const char c = s_[i_++];
        if (c == '"')
            return true;
        if (c == '\\') {
            if (!escape(out))
                return false;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // A raw control character is refused; it has to come as an escape. The test casts to
            // unsigned because a signed char would make the bytes of UTF-8 text negative and
            // refuse them too.
            return false;
        } else {
            out += c;
        }
    }
    return false;
}

// Only collects characters that can occur in a number; their order is not checked, and the text is
// kept as written until number_of converts it.
bool Reader::number(std::string& out)
{
    const std::size_t start = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' ||
                              s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E'))
        ++i_;
    out.assign(s_.substr(start, i_ - start));
    return !out.empty();
}

bool Reader::value(JsonValue& v)
{
    blanks();
    if (i_ >= s_.size())
        return false;
    const char c = s_[i_];
    if (c == '"') {
        v.kind = JsonValue::Kind::String;
        return string(v.text);
    }
    if (word("true") || word("false")) {
        v.kind = JsonValue::Kind::Bool;
        // c was read before word moved the index, so it still tells true from false.
        v.flag = c == 't';
        return true;
    }
    if (word("null")) {
        v.kind = JsonValue::Kind::Null;
        return true;
    }
    // What is left must be a number. A nested object or array ends here as well: number takes
    // nothing at its bracket and returns false, which keeps the result flat.
    v.kind = JsonValue::Kind::Number;
    return number(v.text);
}

}  // namespace

bool parse_event_line(std::string_view line, JsonObject& out)
{
    out.clear();
    Reader r(line);
    if (!r.take('{'))
        return false;
    // The empty object is settled first, since the loop below demands a key. For the same reason a
    // comma before the closing brace fails.
    if (r.take('}'))
        return r.at_end();
    do {
        std::string key;
        JsonValue v;
        if (!r.string(key) || !r.take(':') || !r.value(v))
            return false;
        // A key that comes twice keeps its last value.
        out[key] = std::move(v);
    } while (r.take(','));
    return r.take('}') && r.at_end();
}

std::string text_of(const JsonObject& o, const std::string& key, const std::string& fallback)
{
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == JsonValue::Kind::String ? it->second.text : fallback;
}

long long number_of(const JsonObject& o, const std::string& key, long long fallback)
{
    const auto it = o.find(key);
    if (it == o.end() || it->second.kind != JsonValue::Kind::Number)
        return fallback;
    char* end = nullptr;
    const double d = std::strtod(it->second.text.c_str(), &end);
    // Refuses text with no number at its start, NaN (the one value unequal to itself) and
    // magnitudes above 9e15. That limit lies below 2^53, so whole numbers within it are exact and
    // the cast cannot overflow. A fraction is cut towards zero: 2.9 gives 2.
    if (end == it->second.text.c_str() || d != d || d > 9e15 || d < -9e15)
        return fallback;
    return static_cast<long long>(d);
}

bool flag_of(const JsonObject& o, const std::string& key)
{
    const auto it = o.find(key);
    return it != o.end() && it->second.kind == JsonValue::Kind::Bool && it->second.flag;
}

std::string json_quote(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (u < 0x20 || u == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string with_port(std::string_view line, const std::string& port)
{
    // The last brace is the object's own, as one inside a string comes earlier. A line without a
    // brace goes back unchanged.
    const std::size_t close = line.rfind('}');
    if (close == std::string_view::npos)
        return std::string(line);
    const std::string_view head = line.substr(0, close);
    // Decides on the comma: {} becomes {"port":"eth0"}, while {"a":1} becomes
    // {"a":1,"port":"eth0"}.
    const bool empty = head.find_first_not_of(" \t\r{") == std::string_view::npos;
    return std::string(head) + (empty ? "" : ",") + "\"port\":" + json_quote(port) + "}";
}
