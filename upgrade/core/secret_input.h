#pragma once
// Reading a secret (a password) from a file descriptor without showing it,
// and wiping the text afterwards. Every front end that asks for a password on
// a terminal uses this one reader.
#include <cstddef>
#include <string>

// Clears every byte the string's current allocation holds, then empties it.
// A string that may hold a secret reserves its room first, so that it never
// grows (a grown string leaves its old block behind unwiped).
void wipe_secret(std::string& s);

enum class SecretRead {
    Ok,       // a line was read (possibly empty) into the secret
    End,      // end of input before any character (Ctrl-D on a terminal)
    TooLong,  // the line had more than max_length characters; it was read
              // to its end and dropped, the secret is empty
    Failed,   // the descriptor could not be read
};

// Reads one line from fd into secret, without its line break, byte by byte
// so that nothing stays behind in a stream buffer. When fd is a terminal,
// echo is off during the read (the line break is still shown) and the
// terminal is put back as it was, whatever the outcome. The secret is wiped
// first and, unless the result is Ok, wiped again before returning.
SecretRead read_secret(int fd, std::string& secret, std::size_t max_length);
