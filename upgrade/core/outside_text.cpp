/*
 * Rebuilds text one UTF-8 sequence at a time. sequence_at checks and decodes the sequence at a
 * position, and clean copies it, replaces it or puts it in caret notation; the two public
 * functions differ only in whether control characters are touched.
 */
#include "upgrade/core/outside_text.h"

#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xef\xbf\xbd";  // U+FFFD

// Length of the well-formed UTF-8 sequence at text[at] (RFC 3629), 0 when
// the byte there does not begin one; *code gets its code point.
size_t sequence_at(std::string_view text, size_t at, uint32_t* code)
{
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(at);
    if (lead < 0x80) {
        *code = lead;
        return 1;
    }
    size_t len = 0;
    uint32_t min = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        len = 2;
        min = 0x80;
        *code = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3;
        min = 0x800;
        *code = lead & 0x0fu;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4;
        min = 0x10000;
        *code = lead & 0x07u;
    } else {
        return 0;
    }
    if (text.size() - at < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((byte(at + i) & 0xc0u) != 0x80u)
            return 0;
        *code = (*code << 6) | (byte(at + i) & 0x3fu);
    }
    // Rejects what has the right shape but a forbidden value: e0 80 af decodes to 0x2f, under the
    // 0x800 that three bytes must reach, and ed a0 80 to the surrogate 0xd800.
    if (*code < min || *code > 0x10ffff || (*code >= 0xd800 && *code <= 0xdfff))
        return 0;
    return len;
}

template <bool kControls>
std::string clean(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code = 0;
        const size_t len = sequence_at(text, at, &code);
        if (len == 0) {
            out += kReplacement;
            // One byte only, so the bytes after it are tried afresh: e2 82 41 gives two
            // replacements and then "A".
            ++at;
            continue;
        }
        if (kControls && (code < 0x20 || code == 0x7f)) {
            out += '^';
            out += static_cast<char>(code ^ 0x40u);  // ESC 0x1b -> '[', DEL -> '?'
        } else if (kControls && code >= 0x80 && code <= 0x9f) {
            // One replacement for the whole two-byte sequence.
            out += kReplacement;
        } else {
            out.append(text.substr(at, len));
        }
        at += len;
    }
    return out;
}

}  // namespace

std::string shown_text(std::string_view outside) { return clean<true>(outside); }

std::string valid_utf8(std::string_view text) { return clean<false>(text); }
