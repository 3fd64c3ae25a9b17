/*
 * Splits template source into items with a state machine that advances only when an item is asked
 * for. ItemReader forwards to Lexer, whose NextItem runs Step until an item is queued or the state
 * is kDone. Each handler moves pos_ forward, then queues the bytes from start_ to pos_ with Emit
 * or drops them with Ignore, and returns the state to run next. Literals are only delimited here:
 * whether an escape or a digit sequence is valid is decided by Unquote and ReadNumber in
 * literal.cpp.
 */
#include "platform/template/lex.h"

#include <memory>
#include <utility>

#include "platform/template/quote.h"
#include "platform/template/utf8.h"

namespace platform::tmpl::internal {

namespace {

constexpr int32_t kEof = -1;
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr size_t kTrimMarkerLen = 2;  // "- " or " -"

bool IsSpace(int32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// The blank after the minus is required: "{{- 3}}" trims the text before it, while "{{-3}}" is an
// action holding the number -3.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpace(static_cast<unsigned char>(s[1]));
}

bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

size_t LeftTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

size_t RightTrimLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsSpace(static_cast<unsigned char>(s[s.size() - 1 - n]))) ++n;
  return n;
}

// kError stands for "not a keyword", which works because no table entry maps to it.
ItemType Keyword(std::string_view word) {
  static constexpr std::pair<std::string_view, ItemType> kKeywords[] = {
      {"block", ItemType::kBlock},
      {"break", ItemType::kBreak},
      {"continue", ItemType::kContinue},
      {"define", ItemType::kDefine},
      {"else", ItemType::kElse},
      {"end", ItemType::kEnd},
      {"if", ItemType::kIf},
      {"range", ItemType::kRange},
      {"nil", ItemType::kNil},
      {"template", ItemType::kTemplate},
      {"with", ItemType::kWith},
  };
  for (const auto& [name, type] : kKeywords) {
    if (name == word) return type;
  }
  return ItemType::kError;
}

class Lexer {
 public:
  explicit Lexer(std::string_view input) : in_(input) {}

  // The next item, lexing only as far as needed; the last one (EOF or an
  // error) again once the input is used up.
  Item NextItem() {
    while (head_ == items_.size() && state_ != State::kDone) state_ = Step(state_);
    // Reached only in kDone with an empty queue, so the final item is repeated for as long as the
    // caller keeps asking.
    if (head_ == items_.size()) return last_;
    Item item = std::move(items_[head_++]);
    // One step can queue two items, such as the last text and EOF, so the queue is reset only once
    // head_ has passed them all. That keeps it short however long the input is.
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
    if (item.type == ItemType::kEOF || item.type == ItemType::kError) last_ = item;
    return item;
  }

 private:
  enum class State {
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kQuote,
    kRawQuote,
    kChar,
    kNumber,
    kIdentifier,
    kField,
    kVariable,
    kDone,
  };

  State Step(State state) {
    switch (state) {
      case State::kText:
        return LexText();
      case State::kLeftDelim:
        return LexLeftDelim();
      case State::kComment:
        return LexComment();
      case State::kRightDelim:
        return LexRightDelim();
      case State::kInsideAction:
        return LexInsideAction();
      case State::kSpace:
        return LexSpace();
      case State::kQuote:
        return LexQuote();
      case State::kRawQuote:
        return LexRawQuote();
      case State::kChar:
        return LexChar();
      case State::kNumber:
        return LexNumber();
      case State::kIdentifier:
        return LexIdentifier();
      case State::kField:
        return LexFieldOrVariable(ItemType::kField);
      case State::kVariable:
        return LexFieldOrVariable(ItemType::kVariable);
      case State::kDone:
        break;
    }
    return State::kDone;
  }

  // Clamps to an empty view because substr throws when pos is past the end, and callers probe a
  // few bytes ahead of pos_.
  std::string_view Rest(size_t pos) const {
    return pos >= in_.size() ? std::string_view() : in_.substr(pos);
  }

  int32_t Next() {
    if (pos_ >= in_.size()) {
      at_eof_ = true;
      return kEof;
    }
    const Rune rune = DecodeRune(in_.substr(pos_));
    pos_ += rune.width;
    return rune.r;
  }

  // Undoes one Next. A Next at the end of input did not move pos_, so at_eof_ makes Backup leave
  // it alone too; without the flag the last real character would be read twice.
  void Backup() {
    if (!at_eof_ && pos_ > 0) pos_ -= DecodeLastRune(in_.substr(0, pos_)).width;
    at_eof_ = false;
  }

  int32_t Peek() {
    const int32_t r = Next();
    Backup();
    return r;
  }

  bool Accept(std::string_view valid) {
    const int32_t r = Next();
    // kEof and non-ASCII characters are ruled out before the cast to char, which would otherwise
    // cut them down to some unrelated byte.
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) {
      return true;
    }
    Backup();
    return false;
  }

  void AcceptRun(std::string_view valid) {
    while (Accept(valid)) {
    }
  }

  // Continues counting from the previous call's position, so numbering the lines of a whole input
  // takes one pass over it. A smaller pos restarts the count from the top.
  int LineAt(size_t pos) {
    if (pos < line_pos_) {
      line_pos_ = 0;
      line_ = 1;
    }
    for (; line_pos_ < pos && line_pos_ < in_.size(); ++line_pos_) {
      if (in_[line_pos_] == '\n') ++line_;
    }
    return line_;
  }

  // The item's position and line are those of start_, not of the end, so a raw string spanning
  // lines reports the line it opens on. Moving start_ up to pos_ begins the next item.
  void Emit(ItemType type) {
    items_.push_back(
        Item{type, start_, std::string(in_.substr(start_, pos_ - start_)), LineAt(start_)});
    start_ = pos_;
  }

  void Ignore() { start_ = pos_; }

  // Queues the message as an item at start_ and ends lexing, since kDone is never left again.
  // Handlers return its result directly.
  State Errorf(std::string message) {
    items_.push_back(Item{ItemType::kError, start_, std::move(message), LineAt(start_)});
    return State::kDone;
  }

  // Returns whether a right delimiter starts at pos_ and whether it carries a trim marker. The
  // marked form " -}}" begins at its blank, so it has to be tested from there and not from the
  // minus.
  std::pair<bool, bool> AtRightDelim() const {
    if (HasRightTrimMarker(Rest(pos_)) && Rest(pos_ + kTrimMarkerLen).starts_with(kRightDelim)) {
      return {true, true};
    }
    if (Rest(pos_).starts_with(kRightDelim)) return {true, false};
    return {false, false};
  }

  // Tells whether a word may end here. In "$x:=1" the ':' ends the name, but in "$x=1" the '='
  // does not, and the lexer reports a bad character. End of input counts as an end so that
  // LexInsideAction can report the unclosed action instead.
  bool AtTerminator() {
    const int32_t r = Peek();
    if (IsSpace(r)) return true;
    switch (r) {
      case kEof:
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
      case '}':  // the first character of the right delimiter
        return true;
      default:
        return false;
    }
  }

  State LexText() {
    const size_t x = in_.find(kLeftDelim, pos_);
    if (x != std::string_view::npos) {
      if (x > pos_) {
        pos_ = x;
        size_t trim = 0;
        if (HasLeftTrimMarker(Rest(pos_ + kLeftDelim.size()))) {
          // For "a  {{- x}}" trim is 2: pos_ steps back from 3 to 1, "a" is emitted, and pos_
          // returns to 3 so that Ignore drops the blanks. Text made only of blanks gives no item
          // at all.
          trim = RightTrimLength(in_.substr(start_, pos_ - start_));
        }
        pos_ -= trim;
        if (pos_ > start_) Emit(ItemType::kText);
        pos_ += trim;
        Ignore();
      }
      return State::kLeftDelim;
    }
    pos_ = in_.size();
    if (pos_ > start_) Emit(ItemType::kText);
    Emit(ItemType::kEOF);
    return State::kDone;
  }

  State LexLeftDelim() {
    pos_ += kLeftDelim.size();
    const bool trim = HasLeftTrimMarker(Rest(pos_));
    const size_t after_marker = trim ? kTrimMarkerLen : 0;
    if (Rest(pos_ + after_marker).starts_with(kLeftComment)) {
      pos_ += after_marker;
      Ignore();
      return State::kComment;
    }
    // Emitted before the marker is skipped, so the item's text is "{{" with or without trimming.
    Emit(ItemType::kLeftDelim);
    pos_ += after_marker;
    Ignore();
    paren_depth_ = 0;
    return State::kInsideAction;
  }

  State LexComment() {
    pos_ += kLeftComment.size();
    const size_t x = in_.find(kRightComment, pos_);
    if (x == std::string_view::npos) return Errorf("unclosed comment");
    pos_ = x + kRightComment.size();
    const auto [delim, trim] = AtRightDelim();
    if (!delim) return Errorf("comment ends before closing delimiter");
    if (trim) pos_ += kTrimMarkerLen;
    pos_ += kRightDelim.size();
    if (trim) pos_ += LeftTrimLength(Rest(pos_));
    Ignore();
    return State::kText;
  }

  State LexRightDelim() {
    const bool trim = AtRightDelim().second;
    // The marker is dropped before the delimiter is emitted and the blanks after it are dropped
    // afterwards, which leaves "}}" as the item's text and starts LexText at the first character
    // that is not blank.
    if (trim) {
      pos_ += kTrimMarkerLen;
      Ignore();
    }
    pos_ += kRightDelim.size();
    Emit(ItemType::kRightDelim);
    if (trim) {
      pos_ += LeftTrimLength(Rest(pos_));
      Ignore();
    }
    return State::kText;
  }

  State LexInsideAction() {
    // The delimiter must be tested before single characters; otherwise "}}" would come out as two
    // kChar items and " -}}" as a space and a number.
    const auto [delim, trim] = AtRightDelim();
    if (delim) {
      if (paren_depth_ == 0) return State::kRightDelim;
      return Errorf("unclosed left paren");
    }
    const int32_t r = Next();
    if (r == kEof) return Errorf("unclosed action");
    if (IsSpace(r)) {
      Backup();
      return State::kSpace;
    }
    switch (r) {
      case '=':
        Emit(ItemType::kAssign);
        return State::kInsideAction;
      case ':':
        if (Next() != '=') return Errorf("expected :=");
        Emit(ItemType::kDeclare);
        return State::kInsideAction;
      case '|':
        Emit(ItemType::kPipe);
        return State::kInsideAction;
      case '"':
        return State::kQuote;
      case '`':
        return State::kRawQuote;
      case '$':
        return State::kVariable;
      case '\'':
        return State::kChar;
      case '(':
        Emit(ItemType::kLeftParen);
        ++paren_depth_;
        return State::kInsideAction;
      case ')':
        Emit(ItemType::kRightParen);
        // The parenthesis is already queued at this point, so the caller gets kRightParen first
        // and the error after it.
        if (--paren_depth_ < 0) return Errorf("unexpected right paren");
        return State::kInsideAction;
      default:
        break;
    }
    if (r == '.') {
      // ".Field", or a number such as .5.
      if (pos_ < in_.size() && (in_[pos_] < '0' || in_[pos_] > '9')) return State::kField;
    }
    // Backup returns the sign, dot or digit, because ScanNumber reads the number from its first
    // character.
    if (r == '.' || r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      Backup();
      return State::kNumber;
    }
    if (IsAlphaNumeric(r)) {
      Backup();
      return State::kIdentifier;
    }
    if (r < 0x80 && IsPrint(r)) {
      Emit(ItemType::kChar);
      return State::kInsideAction;
    }
    return Errorf("unrecognized character in action: " + FormatRuneU(r));
  }

  State LexSpace() {
    int spaces = 0;
    while (IsSpace(Peek())) {
      Next();
      ++spaces;
    }
    // A blank may begin a trim-marked right delimiter " -}}".
    if (HasRightTrimMarker(Rest(pos_ - 1)) &&
        Rest(pos_ - 1 + kTrimMarkerLen).starts_with(kRightDelim)) {
      // The last blank belongs to the delimiter and is given back. With two blanks before "-}}",
      // one becomes a kSpace item and LexInsideAction then finds " -}}".
      Backup();
      if (spaces == 1) return State::kRightDelim;
    }
    Emit(ItemType::kSpace);
    return State::kInsideAction;
  }

  // The opening quote was consumed by LexInsideAction and is still behind start_, so the item
  // keeps both quotes. A backslash takes the next character with it, so \" does not end the
  // string; a line end does break it, even after a backslash.
  State LexQuote() {
    while (true) {
      int32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEof && r != '\n') continue;
      }
      if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
      if (r == '"') break;
    }
    Emit(ItemType::kString);
    return State::kInsideAction;
  }

  State LexRawQuote() {
    while (true) {
      const int32_t r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(ItemType::kRawString);
    return State::kInsideAction;
  }

  // Only looks for the closing quote, so '' and 'ab' pass here and are refused by ReadNumber.
  State LexChar() {
    while (true) {
      int32_t r = Next();
      if (r == '\\') {
        r = Next();
        if (r != kEof && r != '\n') continue;
      }
      if (r == kEof || r == '\n') return Errorf("unterminated character constant");
      if (r == '\'') break;
    }
    Emit(ItemType::kCharConstant);
    return State::kInsideAction;
  }

  // Consumes the longest run shaped like a number, without checking underscores or digit counts.
  // It fails when a letter or digit follows directly, as in "3x", and takes that character too so
  // the error message shows it.
  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    // The size of the digit set identifies the base: 11 characters means decimal, which may have
    // an e exponent, and 23 means hexadecimal, which may have a p exponent. Changing either set
    // means changing these sums.
    if (digits.size() == 10 + 1 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 16 + 6 + 1 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    Accept("i");
    if (IsAlphaNumeric(Peek())) {
      Next();
      return false;
    }
    return true;
  }

  State LexNumber() {
    if (!ScanNumber()) {
      return Errorf("bad number syntax: " + Quote(in_.substr(start_, pos_ - start_)));
    }
    const int32_t sign = Peek();
    if (sign == '+' || sign == '-') {
      // A sign right after a number is accepted only as part of a complex constant: "1+2i" scans
      // as "1" and "+2i", while "1+2" is an error.
      if (!ScanNumber() || in_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + Quote(in_.substr(start_, pos_ - start_)));
      }
      Emit(ItemType::kComplex);
    } else {
      Emit(ItemType::kNumber);
    }
    return State::kInsideAction;
  }

  State LexIdentifier() {
    int32_t r;
    do {
      r = Next();
    } while (IsAlphaNumeric(r));
    Backup();
    // r still holds the character that stopped the loop, which is the one to report when the word
    // may not end there.
    if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
    const std::string_view word = in_.substr(start_, pos_ - start_);
    const ItemType keyword = Keyword(word);
    if (keyword != ItemType::kError) {
      Emit(keyword);
    } else if (word == "true" || word == "false") {
      Emit(ItemType::kBool);
    } else {
      Emit(ItemType::kIdentifier);
    }
    return State::kInsideAction;
  }

  // After a '.' or '$': ".Name", "$name", or a lone "." or "$".
  State LexFieldOrVariable(ItemType type) {
    if (AtTerminator()) {
      Emit(type == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
      return State::kInsideAction;
    }
    // A dot ends a name, so ".A.B" gives the two fields ".A" and ".B", each with its leading dot
    // since that is still behind start_.
    int32_t r;
    do {
      r = Next();
    } while (IsAlphaNumeric(r));
    Backup();
    if (!AtTerminator()) return Errorf("bad character " + FormatRuneU(r));
    Emit(type);
    return State::kInsideAction;
  }

  std::string_view in_;
  size_t pos_ = 0;
  size_t start_ = 0;
  bool at_eof_ = false;
  int paren_depth_ = 0;
  size_t line_pos_ = 0;
  int line_ = 1;
  std::vector<Item> items_;
  size_t head_ = 0;  // items_ before it were handed out by NextItem
  State state_ = State::kText;
  Item last_;
};

}  // namespace

struct ItemReader::Impl {
  explicit Impl(std::string_view input) : lexer(input) {}
  Lexer lexer;
};

ItemReader::ItemReader(std::string_view input) : impl_(std::make_unique<Impl>(input)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
ItemReader::~ItemReader() = default;
Item ItemReader::Next() { return impl_->lexer.NextItem(); }

std::string ItemString(const Item& item) {
  if (item.type == ItemType::kEOF) return "EOF";
  if (item.type == ItemType::kError) return item.val;
  // Relies on the enum order: everything listed after kKeyword is shown in angle brackets,
  // including kDot, which gives "<.>".
  if (item.type > ItemType::kKeyword) return "<" + item.val + ">";
  if (item.val.size() > 10) {
    // Steps by decoded width, so the cut never splits a multibyte character.
    size_t cut = 0;
    for (int n = 0; n < 10 && cut < item.val.size(); ++n) {
      cut += DecodeRune(std::string_view(item.val).substr(cut)).width;
    }
    return Quote(std::string_view(item.val).substr(0, cut)) + "...";
  }
  return Quote(item.val);
}

}  // namespace platform::tmpl::internal
