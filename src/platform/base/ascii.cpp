/*
 * Byte-wise case folding, comparison and trimming of text. Folding keeps the length, and the
 * trimmers copy nothing: they return views into the caller's text, which must outlive them.
 */
#include "platform/base/ascii.h"

namespace platform::ascii {

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpper(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text, std::string_view chars) {
  const size_t begin = text.find_first_not_of(chars);
  // Text that is empty or made only of `chars` ends here; past this point TrimRight keeps at least
  // the byte at `begin`.
  if (begin == std::string_view::npos) return {};
  return TrimRight(text.substr(begin), chars);
}

std::string_view TrimRight(std::string_view text, std::string_view chars) {
  const size_t end = text.find_last_not_of(chars);
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace platform::ascii
