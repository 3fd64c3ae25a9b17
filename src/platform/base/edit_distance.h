// How far apart two words are, for suggesting the word that was meant.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// The Levenshtein distance: the fewest single-byte insertions, deletions and
// substitutions that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b);

}  // namespace platform
