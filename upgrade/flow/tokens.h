#pragma once
// The tokenizer the package's text files have always been read with.
#include <string>

// Skips the separators at p, takes the token up to the next one, and steps
// over the one separator that ended it (as strtok does). False when only
// separators were left. The separators may change from call to call.
bool next_token(const char*& p, const char* separators, std::string& token);
