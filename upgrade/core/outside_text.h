#pragma once
// Text from outside (a device's TFTP error message, an HTTP reply, a file a
// package or another user wrote) is shown to the person and logged as text:
// it must not drive the terminal (escape sequences set the window title,
// clear the screen, forge lines) nor break a reader of UTF-8.
#include <string>
#include <string_view>

// outside as plain, valid UTF-8: each C0 control character and DEL in caret
// notation ("^[" for ESC, "^J" for a line feed, "^?" for DEL), each C1
// control character (U+0080 to U+009F) and each byte that is not part of a
// well-formed UTF-8 sequence (overlong forms, surrogates and code points over
// U+10FFFF included) as U+FFFD. Everything else stays as it is.
std::string shown_text(std::string_view outside);

// text with only its malformed UTF-8 bytes replaced by U+FFFD: for the
// program's own texts, which may carry outside text and keep their line
// breaks (the JSON lines).
std::string valid_utf8(std::string_view text);
