// Outside text made fit to show: whatever the bytes, the result is valid
// UTF-8 without a control character, and cleaning it again changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "upgrade/core/json_events.h"
#include "upgrade/core/outside_text.h"

namespace {

// An independent reading of RFC 3629's table of well-formed sequences.
bool well_formed(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
        const uint8_t c = b(0);
        size_t n = 0;
        // These bounds apply to the second byte only; later ones may use all of 0x80 to 0xbf. They
        // shut out overlong forms, surrogates and values above U+10FFFF: after 0xe0 the second
        // byte starts at 0xa0, so e0 9f 80 fails.
        uint8_t lo = 0x80, hi = 0xbf;
        if (c < 0x80)
            n = 1;
        else if (c >= 0xc2 && c <= 0xdf)
            n = 2;
        else if (c >= 0xe0 && c <= 0xef)
            n = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
        else if (c >= 0xf0 && c <= 0xf4)
            n = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
        else
            return false;
        // A sequence cut off by the end is malformed, and this test must come before b(k) reads
        // the bytes that follow.
        if (s.size() - i < n)
            return false;
        for (size_t k = 1; k < n; ++k)
            if (b(k) < (k == 1 ? lo : 0x80) || b(k) > (k == 1 ? hi : 0xbf))
                return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string shown = shown_text(in);
    if (!well_formed(shown) || shown_text(shown) != shown)
        std::abort();
    // Besides the ASCII controls this finds U+0080 to U+009F, encoded as c2 80 to c2 9f. The text
    // has passed well_formed, where 0xc2 can only be a lead byte, so scanning byte by byte gives
    // no false match.
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<uint8_t>(shown[i]);
        if (c < 0x20 || c == 0x7f ||
            (c == 0xc2 && i + 1 < shown.size() && static_cast<uint8_t>(shown[i + 1]) <= 0x9f))
            std::abort();
    }
    const std::string utf8 = valid_utf8(in);
    if (!well_formed(utf8) || valid_utf8(utf8) != utf8 || !well_formed(json_string(in)))
        std::abort();
    // Input that is already well formed, controls included, must come back from valid_utf8
    // unchanged.
    if (well_formed(in) && utf8 != in)
        std::abort();
    return 0;
}
