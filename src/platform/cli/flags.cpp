// Flag sets and the parsing of flag words:
//   --name value, --name=value, --switch, --switch=bool
//   -n value, -nvalue, -n=value, -s, -s=bool, and runs of switches (-ab)
// "--" ends the flags; a lone "-" and the empty word are positional.
#include <string>

#include "platform/cli/command.h"
#include "platform/cli/quote.h"

namespace platform::cli {

// Compares the whole text, case included, so "tRUE", " true" and the empty text are errors rather
// than false.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == no) return false;
  }
  return Error("parsing " + Quote(text) + ": invalid syntax");
}

std::string FlagSet::GetString(std::string_view name) const {
  const Flag* flag = Lookup(name);
  return flag == nullptr ? std::string() : flag->value;
}

// Reads false for an unknown name and also for a text flag whose value is no boolean spelling; the
// parse error is dropped.
bool FlagSet::GetBool(std::string_view name) const {
  const Flag* flag = Lookup(name);
  if (flag == nullptr) return false;
  Result<bool> parsed = ParseBool(flag->value);
  return parsed.ok() && *parsed;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* flag = Lookup(name);
  return flag != nullptr && flag->changed;
}

Flag* FlagSet::Lookup(std::string_view name) {
  for (Flag* flag : flags_) {
    if (flag->name == name) return flag;
  }
  return nullptr;
}

const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const Flag* flag : flags_) {
    if (flag->name == name) return flag;
  }
  return nullptr;
}

// The size test skips flags without a shorthand. Add does not compare letters, so of two flags
// sharing one, the flag added first is found.
Flag* FlagSet::LookupShorthand(char letter) {
  for (Flag* flag : flags_) {
    if (flag->shorthand.size() == 1 && flag->shorthand[0] == letter) return flag;
  }
  return nullptr;
}

// The first flag added under a name wins and later ones are ignored without an error. Only the
// pointer is stored, so the flag must stay alive and in place until Clear.
void FlagSet::Add(Flag* flag) {
  if (Lookup(flag->name) == nullptr) flags_.push_back(flag);
}

void FlagSet::Clear() {
  flags_.clear();
  positional_.clear();
}

// Converts before storing: a value that does not parse leaves the flag, its targets and `changed`
// as they were. A repeated flag overwrites the earlier value.
Status FlagSet::Set(Flag& flag, std::string_view value) {
  if (flag.kind == FlagKind::Switch) {
    Result<bool> parsed = ParseBool(value);
    if (!parsed.ok()) {
      std::string shown = "--" + flag.name;
      if (!flag.shorthand.empty()) shown = "-" + flag.shorthand + ", " + shown;
      return Error("invalid argument " + Quote(value) + " for " + Quote(shown) +
                   " flag: " + parsed.error().message());
    }
    // The stored text is normalized, so "--json=T" reads back as "true".
    flag.value = *parsed ? "true" : "false";
    if (flag.bool_target != nullptr) *flag.bool_target = *parsed;
  } else {
    flag.value = std::string(value);
    if (flag.text_target != nullptr) *flag.text_target = flag.value;
  }
  flag.changed = true;
  if (flag.changed_target != nullptr) *flag.changed_target = true;
  return Ok();
}

// Stops at the first error, and flags set before it keep their new values. A new call clears only
// the positional words, not values or `changed` left by an earlier one.
Status FlagSet::Parse(const Args& words) {
  positional_.clear();
  size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next++];
    if (word.size() < 2 || word[0] != '-') {
      positional_.push_back(word);
      continue;
    }
    if (word == "--") {
      positional_.insert(positional_.end(), words.begin() + static_cast<long>(next), words.end());
      break;
    }
    // `next` goes by reference, so a flag that takes the following word moves the loop past it.
    Status status = word[1] == '-' ? ParseLong(word, words, next) : ParseShorts(word, words, next);
    if (!status.ok()) return status;
  }
  return Ok();
}

Status FlagSet::ParseLong(std::string_view word, const Args& words, size_t& next) {
  std::string_view name = word.substr(2);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return Error("bad flag syntax: " + std::string(word));
  }
  const size_t equals = name.find('=');
  // Kept apart from `value` because "--config=" attaches an empty value, which must not make the
  // flag take the next word.
  const bool attached = equals != std::string_view::npos;
  std::string_view value;
  if (attached) {
    value = name.substr(equals + 1);
    name = name.substr(0, equals);
  }
  Flag* flag = Lookup(name);
  if (flag == nullptr) return Error("unknown flag: --" + std::string(name));
  if (!attached) {
    if (flag->kind == FlagKind::Switch) {
      // A switch leaves the next word alone: in "--json false", "false" becomes positional.
      value = "true";
    } else if (next < words.size()) {
      value = words[next++];
    } else {
      return Error("flag needs an argument: " + std::string(word));
    }
  }
  return Set(*flag, value);
}

// Handles one letter a round. For "-tcx", the switch t becomes "true" and leaves "cx"; the text
// flag c then takes "x", and clearing `rest` ends the loop.
Status FlagSet::ParseShorts(std::string_view word, const Args& words, size_t& next) {
  // `letters` is what is left of the word after the hyphen; errors name it.
  std::string_view letters = word.substr(1);
  while (!letters.empty()) {
    const char letter = letters[0];
    std::string_view rest = letters.substr(1);
    Flag* flag = LookupShorthand(letter);
    if (flag == nullptr) {
      return Error("unknown shorthand flag: " + QuoteChar(static_cast<unsigned char>(letter)) +
                   " in -" + std::string(letters));
    }
    std::string_view value;
    // Needs a character after "=": "-t=0" gives "0", while "-t=" sets t to true and then looks up
    // "=" as a letter.
    if (letters.size() > 2 && letters[1] == '=') {
      value = letters.substr(2);
      rest = {};
    } else if (flag->kind == FlagKind::Switch) {
      value = "true";
    } else if (letters.size() > 1) {
      value = letters.substr(1);
      rest = {};
    } else if (next < words.size()) {
      value = words[next++];
    } else {
      return Error("flag needs an argument: " + QuoteChar(static_cast<unsigned char>(letter)) +
                   " in -" + std::string(letters));
    }
    Status status = Set(*flag, value);
    if (!status.ok()) return status;
    letters = rest;
  }
  return Ok();
}

}  // namespace platform::cli
