// Outside text as it is shown and logged, and the JSON texts that carry it.
#include <gtest/gtest.h>

#include <string>

#include "upgrade/core/json_events.h"
#include "upgrade/core/outside_text.h"

namespace {

// U+FFFD, the replacement character, in UTF-8.
constexpr char kFffd[] = "\xef\xbf\xbd";

TEST(OutsideText, ControlsInCaretNotationMalformedUtf8Replaced)
{
    // A std::string, so that + joins the pieces in the table.
    const std::string r = kFffd;
    // A control is shown as "^" and its code with bit 0x40 flipped: ESC 0x1b gives "^[", DEL 0x7f
    // gives "^?". The utf8 column keeps controls and replaces malformed bytes alone, which is why
    // the C1 character, well-formed as c2 9b, differs between the two columns. Malformed input
    // yields one replacement per byte: the cut e2 82 becomes two, the surrogate ed a0 80 three.
    // Literals are split after "\x9b" because the "2" would otherwise be read as another hex
    // digit.
    const struct {
        const char* what;
        std::string in, shown, utf8;
    } cases[] = {
        {"plain", "Disk full", "Disk full", "Disk full"},
        {"UTF-8 kept", "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\xf0\x9f\x98\x80",
         "Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"window title", "\x1b]0;x\x07", "^[]0;x^G", "\x1b]0;x\x07"},
        {"clear screen", "\x1b[2J\x1b[H", "^[[2J^[[H", "\x1b[2J\x1b[H"},
        {"line breaks and tab", "a\nb\r\tc", "a^Jb^M^Ic", "a\nb\r\tc"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a^@b^?", std::string("a\0b\x7f", 4)},
        {"C1 CSI as UTF-8",
         "\xc2\x9b"
         "2J",
         r + "2J",
         "\xc2\x9b"
         "2J"},
        {"8-bit CSI byte",
         "\x9b"
         "2J",
         r + "2J", r + "2J"},
        {"Latin-1", "caf\xe9", "caf" + r, "caf" + r},
        {"lone continuation", "\x80x", r + "x", r + "x"},
        {"cut sequence at the end", "ab\xe2\x82", "ab" + r + r, "ab" + r + r},
        {"overlong slash", "\xc0\xaf", r + r, r + r},
        {"overlong three bytes", "\xe0\x80\xaf", r + r + r, r + r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r, r + r + r},
        {"over U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r, r + r + r + r},
        {"0xFF", "\xff", r, r},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shown_text(c.in), c.shown) << c.what;
        EXPECT_EQ(valid_utf8(c.in), c.utf8) << c.what;
        // Once clean, stays as it is.
        EXPECT_EQ(shown_text(c.shown), c.shown) << c.what;
    }
}

TEST(OutsideText, JsonTextsAreValidUtf8WithTheirLineBreaks)
{
    // The bad byte is replaced before or during quoting, while the line feed and ESC survive as
    // escapes instead of turning into caret notation.
    EXPECT_EQ(json_string("Error: caf\xe9\n\x1b[2J"),
              "\"Error: caf" + std::string(kFffd) + "\\n\\u001b[2J\"");
    // A bad byte right before a quote must not swallow it: the quote is still escaped, so the JSON
    // string ends where it should.
    EXPECT_EQ(json_string("\xc3\xbc\xff\""), "\"\xc3\xbc" + std::string(kFffd) + "\\\"\"");
}

}  // namespace
