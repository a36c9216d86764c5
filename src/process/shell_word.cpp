/*
 * Turns text into one word for a sh -c line: plain characters stay bare, anything else goes in
 * single quotes.
 */
#include "process/shell_word.h"

#include <algorithm>

namespace qz {

namespace {

bool plain_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-' || c == ':' || c == '=' || c == ',' || c == '+';
}

}  // namespace

std::string shell_word(std::string_view text) {
    // Empty text is quoted as '', so it stays a word instead of vanishing.
    if (!text.empty() && std::all_of(text.begin(), text.end(), plain_char)) return std::string(text);
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // Close, escaped quote, reopen: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace qz
