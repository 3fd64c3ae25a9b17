/*
 * Makes a short printable message out of an HTTP error response without showing secrets.
 * serviceMessage picks the text by media type and hands it to maskedMessage, which masks the known
 * secrets, then whatever looks like one, and last escapes and shortens the result. That order
 * matters: a secret already escaped or cut in two would no longer match and part of it would be
 * shown.
 */
#include "cmd/rest/error_message.h"

#include <algorithm>
#include <cctype>

#include "platform/base/ascii.h"
#include "platform/base/quote.h"
#include "platform/base/secret.h"
#include "platform/base/utf8.h"
#include "platform/json/reader.h"

namespace cmd::rest {
namespace {

// The media type of a Content-Type value, lower case, without parameters.
std::string mediaType(const platform::http::Headers& headers) {
  for (const auto& header : headers) {
    if (platform::ascii::ToLower(header.name) != "content-type") continue;
    // Without a ";" the find gives npos and the whole value is kept. "Application/JSON;
    // charset=utf-8" becomes "application/json".
    std::string type = platform::ascii::ToLower(header.value.substr(0, header.value.find(';')));
    type.erase(
        std::remove_if(type.begin(), type.end(), [](char c) { return c == ' ' || c == '\t'; }),
        type.end());
    return type;
  }
  return "";
}

std::string stringMember(const platform::json::Value& object, const char* key) {
  auto member = object.Find(key);
  return member ? member->Text() : "";
}

// "error" wins over "message", and a description alone comes last: error "invalid_grant" with
// description "expired" gives "invalid_grant (expired)". A body that does not parse or is not an
// object gives an empty text.
std::string fromJSON(std::string_view body) {
  auto parsed = platform::json::Parse(body, {});
  if (!parsed) return "";
  const platform::json::Value json = parsed->Root();
  if (!json.IsObject()) return "";
  std::string error = stringMember(json, "error");
  std::string message = stringMember(json, "message");
  std::string description = stringMember(json, "error_description");
  if (!error.empty() && !description.empty()) return error + " (" + description + ")";
  if (!error.empty()) return error;
  if (!message.empty()) return message;
  return description;
}

// Only a single line counts as a message: "busy\r\n" gives "busy", while "a\nb" gives nothing.
std::string fromText(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (body.find_first_of("\r\n") != std::string_view::npos) return "";
  return std::string(body);
}

// A value runs until white space, a separator, a quote or a closing bracket, so masking leaves the
// punctuation around it in place. The cast is needed because std::isspace is undefined for
// negative char values.
bool isValueChar(char c) {
  return !std::isspace(static_cast<unsigned char>(c)) && c != ',' && c != ';' && c != '&' &&
         c != '"' && c != '\'' && c != ')' && c != ']' && c != '}';
}

bool isKeyChar(char c) { return platform::ascii::IsAlnum(c) || c == '_' || c == '-'; }

// Replaces text[from, end of the value) with the mask; returns where to go on.
size_t maskValue(std::string& text, size_t from) {
  // An earlier step may have masked this value already; going over it again could damage the mask,
  // as "]" does not count as part of a value.
  if (std::string_view(text).substr(from).starts_with(platform::kMask)) {
    return from + platform::kMask.size();
  }
  size_t end = from;
  while (end < text.size() && isValueChar(text[end])) ++end;
  if (end == from) return from;
  text.replace(from, end - from, platform::kMask);
  return from + platform::kMask.size();
}

// The word after "Bearer "/"Basic ", and the value of a pair whose key names
// a secret ("token=...", "password: ...", "\"secret\":\"...\"").
void maskSecretLooking(std::string& text) {
  static const char* const kSecretKeys[] = {"token",      "secret",       "password", "passwd",
                                            "pwd",        "apikey",       "api_key",  "api-key",
                                            "credential", "authorization"};
  for (size_t i = 0; i < text.size(); ++i) {
    // A word is examined only at its first character, so "access_token" is judged once and as a
    // whole.
    if (!isKeyChar(text[i]) || (i > 0 && isKeyChar(text[i - 1]))) continue;
    size_t end = i;
    while (end < text.size() && isKeyChar(text[end])) ++end;
    std::string word = platform::ascii::ToLower(std::string_view(text).substr(i, end - i));
    size_t p = end;
    if (word == "bearer" || word == "basic") {
      while (p < text.size() && text[p] == ' ') ++p;
      // At least one space must follow the scheme word: "Bearer abc" loses "abc". Otherwise `i`
      // stays put and the rest of the word is passed over by the check above.
      if (p > end) i = maskValue(text, p);
      continue;
    }
    // Base64 of a JSON object's opening {" starts with "eyJ". Two dots are also required, so an
    // ordinary word with this start falls through to the key test.
    if (word.starts_with("eyj")) {
      // A JSON web token: three base64url parts joined by dots.
      size_t value_end = i;
      while (value_end < text.size() && (isKeyChar(text[value_end]) || text[value_end] == '.')) {
        ++value_end;
      }
      if (std::count(text.begin() + static_cast<long>(i),
                     text.begin() + static_cast<long>(value_end), '.') >= 2) {
        i = maskValue(text, i);
        continue;
      }
    }
    // A match anywhere in the lower-cased word is enough, so "access_token" and "X-Api-Key" both
    // count as keys.
    bool secret_key =
        std::any_of(std::begin(kSecretKeys), std::end(kSecretKeys),
                    [&](const char* key) { return word.find(key) != std::string::npos; });
    if (!secret_key) {
      // The loop's own increment then lands just after the word.
      i = end - 1;
      continue;
    }
    // Steps over the closing quote of a quoted key, then spaces, to look for "=" or ":". Without
    // one the word is plain prose, as in "password reset", and stays. With one, "secret":"abc"
    // becomes "secret":"[MASKED]" because the opening quote is skipped and the closing one ends
    // the value.
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || (text[p] != '=' && text[p] != ':')) {
      i = end - 1;
      continue;
    }
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '"' || text[p] == '\'')) ++p;
    i = maskValue(text, p);
  }
}

// Control characters escaped, cut to `max_characters` (the cut marked "...").
std::string printable(std::string_view text, size_t max_characters) {
  // Each rune becomes one piece, so the cut below never splits an escape such as \n in half.
  std::vector<std::string> pieces;
  while (!text.empty()) {
    const platform::utf8::Rune rune = platform::utf8::DecodeRune(text);
    std::string piece;
    // Width 1 marks an invalid byte; a replacement character really present in the text is three
    // bytes wide and is handled as a rune.
    if (rune.r == platform::utf8::kRuneError && rune.width == 1) {
      platform::AppendByteEscape(piece, static_cast<unsigned char>(text[0]));
    } else if (rune.r == '\n') {
      piece = "\\n";
    } else if (rune.r == '\t') {
      piece = "\\t";
    } else if (rune.r == '\r') {
      piece = "\\r";
    } else if (platform::utf8::IsPrint(rune.r)) {
      piece = std::string(text.substr(0, rune.width));
    } else {
      platform::AppendRuneEscape(piece, rune.r);
    }
    pieces.push_back(std::move(piece));
    text.remove_prefix(rune.width);
  }
  size_t total = 0;
  for (const std::string& piece : pieces) total += platform::utf8::RuneCount(piece);
  std::string out;
  size_t characters = 0;
  for (const std::string& piece : pieces) {
    size_t width = platform::utf8::RuneCount(piece);
    // The three places for "..." are reserved only when the text is too long. With a limit of 10,
    // ten characters stay whole and eleven become seven plus "...".
    if (total > max_characters && characters + width > max_characters - 3) return out + "...";
    out += piece;
    characters += width;
  }
  return out;
}

}  // namespace

std::string serviceMessage(const platform::http::Response& response,
                           const std::vector<std::string_view>& secrets) {
  // A body that was cut could end in the middle of a secret, which the exact search in
  // maskedMessage would miss, so it gives no message at all.
  if (response.body_cut || response.body.size() > platform::http::kErrorBodyLimit) return "";
  std::string_view body = response.body;
  std::string type = mediaType(response.headers);
  std::string message;
  if (type == "application/json") {
    message = fromJSON(body);
  } else if (type == "text/plain") {
    message = fromText(body);
  }
  std::string_view trimmed = platform::ascii::Trim(message);
  if (trimmed.empty()) return "";
  return maskedMessage(trimmed, secrets);
}

std::string maskedMessage(std::string_view text, const std::vector<std::string_view>& secrets,
                          size_t max_characters) {
  std::string message(text);
  for (std::string_view secret : secrets) {
    // An empty text is found at every position, so the loop below would insert masks without end.
    if (secret.empty()) continue;
    // The search goes on after the inserted mask, so a secret that occurs within the mask's own
    // text cannot match there again.
    for (size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + platform::kMask.size())) {
      message.replace(at, secret.size(), platform::kMask);
    }
  }
  maskSecretLooking(message);
  // The lower bound of 3 keeps the unsigned `max_characters - 3` in printable from wrapping round
  // to a huge limit.
  return printable(message, std::max<size_t>(max_characters, 3));
}

}  // namespace cmd::rest
