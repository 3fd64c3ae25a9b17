// The lexer of the template language: splits a text into text pieces and
// the tokens inside "{{" "}}" actions, with trim markers and comments
// already applied. Lexing stops at the first error, which becomes the last
// item.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tmpl::internal {

enum class ItemType {
  kError,         // the value is the message
  kBool,          // true or false
  kChar,          // a printable ASCII character with no other meaning, such as ','
  kCharConstant,  // 'x'
  kComplex,       // 1+2i
  kAssign,        // =
  kDeclare,       // :=
  kEOF,
  kField,       // .Name
  kIdentifier,  // a function name
  kLeftDelim,   // {{
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,   // `text`
  kRightDelim,  // }}
  kRightParen,
  kSpace,     // a run of blanks, tabs and line ends
  kString,    // "text", quotes included
  kText,      // text outside actions
  kVariable,  // $ or $name
  // Keywords follow.
  kKeyword,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kEOF;
  size_t pos = 0;  // byte offset in the input
  std::string val;
  int line = 1;  // line of the item's start
};

// The items of input one at a time, ending with kEOF or kError, lexed as
// they are asked for, so that the items of a whole input (several times its
// size) are never held at once. After the last item that item comes again.
// `input` must outlive the reader.
class ItemReader {
 public:
  explicit ItemReader(std::string_view input);
  ~ItemReader();
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;
  Item Next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The item as parse errors show it: EOF, <keyword>, or the quoted text
// (cut to 10 characters).
std::string ItemString(const Item& item);

}  // namespace platform::tmpl::internal
