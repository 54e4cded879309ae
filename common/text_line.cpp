/*
 * Builds a line character by character, folding CR LF into LF with one character of lookahead.
 */
#include "common/text_line.h"

std::size_t read_text_line(std::FILE* file, char* buffer, std::size_t size)
{
    std::size_t count = 0;
    // Keeps one place free for the NUL.
    while (count + 1 < size) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        // A CR before anything else, or at the end of the file, is stored as it is.
        if (c == '\r') {
            int next = std::getc(file);
            if (next == '\n')
                c = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
        }
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    buffer[count] = '\0';
    return count;
}
