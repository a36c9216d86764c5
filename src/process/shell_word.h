#pragma once

#include <string>
#include <string_view>

namespace qz {

// One word of a "sh -c" command line. Text of letters, digits and
// / . _ - : = , + stays as it is (device paths, plain addresses and URLs
// read exactly as the firmware's commands spell them); anything else is put
// in single quotes, a single quote inside becoming '\'', so no character of
// the text (quote, backslash, dollar, backquote, newline) can leave the word.
std::string shell_word(std::string_view text);

}  // namespace qz
