// Double-quoted literals of arbitrary bytes, as log lines and traces show
// values: the same text always reads the same way wherever it appears.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// A double-quoted literal: a backslash before '"' and '\', line feed, tab and
// carriage return as \n \t \r, other control bytes and invalid UTF-8 bytes as
// \xNN, non-printable code points as \uNNNN (\UNNNNNNNN past the basic plane);
// printable UTF-8 kept.
std::string Quote(std::string_view text);

}  // namespace platform
