// Secrets (client secret, tokens, the cache key, decrypted cache text) are kept
// apart from ordinary strings: their text form is the fixed mask, and the raw
// value is reached only through reveal(), where it is sent or sealed.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The one text that stands for every secret in traces, errors and output.
inline constexpr std::string_view kMask = "[MASKED]";

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string raw) : raw_(std::move(raw)) {}

  const std::string& reveal() const { return raw_; }
  bool empty() const { return raw_.empty(); }
  std::string_view masked() const { return kMask; }

  friend bool operator==(const Secret&, const Secret&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Secret&) { return out << kMask; }

 private:
  std::string raw_;
};

}  // namespace platform
