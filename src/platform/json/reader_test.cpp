/*
 * Pins down the behaviour of the JSON reader with tables of texts and expected results. The Parse
 * tests go through ErrorOf, which turns success or failure into one string; the Value tests look
 * into parsed documents; the Visit test records events through a Recorder. Many expected errors
 * contain the JSON library's own wording, column numbers included, so a change in that wording
 * shows up here even when the reader's code is the same.
 */
#include "platform/json/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

// Returns "(parsed)" on success, so one string comparison covers both outcomes and a table can mix
// good and bad texts.
std::string ErrorOf(std::string_view text, const ParseOptions& options) {
  auto parsed = Parse(text, options);
  return parsed ? "(parsed)" : parsed.error().message();
}

TEST(ParseTest, ErrorTextsFollowTheStyle) {
  const ParseOptions brief{Errors::Brief, "invalid JSON: ", 0};
  const ParseOptions untagged{Errors::Untagged, "", 0};
  const ParseOptions tagged{Errors::Tagged, "invalid list: ", 0};
  const std::string bad_literal =
      "parse error at line 1, column 3: syntax error while parsing value - invalid literal";
  // The library appends the characters it had read when it gave up. The brief style cuts this part
  // off because it may hold a piece of a secret, so the two constants are kept apart.
  const std::string bad_literal_read = bad_literal + "; last read: '[tx'";
  const std::string cut_string =
      "parse error at line 1, column 5: syntax error while parsing value - invalid string: "
      "missing closing quote; last read: '\"abc'";
  // This is an out_of_range exception, not a parse_error, so Parse words it as a non-syntax error.
  // That is why the untagged style still shows the tag here, while the brief style removes it.
  const std::string overflow = "[json.exception.out_of_range.406] number overflow parsing '1e999'";
  const struct {
    std::string_view text;
    ParseOptions options;
    std::string want;
  } cases[] = {
      // Empty and blank texts end early in every style.
      {"", brief, "unexpected end of JSON input"},
      {" \n", brief, "unexpected end of JSON input"},
      {"", untagged, "unexpected end of JSON input"},
      {"", tagged, "unexpected end of JSON input"},
      // A value cut short: only the brief style keeps the parser's words.
      {"[1,", brief,
       "invalid JSON: parse error at line 1, column 4: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"[1,", untagged, "unexpected end of JSON input"},
      {"[1,", tagged, "unexpected end of JSON input"},
      // A string cut short reaches past the end without "end of input".
      {"\"abc", untagged, "unexpected end of JSON input"},
      {"\"abc", tagged, "invalid list: [json.exception.parse_error.101] " + cut_string},
      // Bad syntax: the tag and the text read last are dropped or kept.
      {"[tx]", brief, "invalid JSON: " + bad_literal},
      {"[tx]", untagged, bad_literal_read},
      {"[tx]", tagged, "invalid list: [json.exception.parse_error.101] " + bad_literal_read},
      // A number out of range is not a syntax error.
      {"1e999", brief, "invalid JSON: number overflow parsing '1e999'"},
      {"1e999", untagged, overflow},
      {"1e999", tagged, "invalid list: " + overflow},
  };
  // "Ended early" is decided differently per style. For "[1," the parser stops at byte 4 of a
  // 3-byte text, which the untagged style takes as past the end; the tagged style searches for
  // "unexpected end of input" instead. An unclosed string also stops past the end but lacks those
  // words, so the tagged style keeps the library's text for it.
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text, c.options), c.want) << c.text;
  }
}

TEST(ParseTest, DepthLimit) {
  // With a limit of 3, "[[[1]]]" nests exactly 3 deep and takes the path without the depth
  // callback. "[[[[1]]]]" nests 4 deep, so the callback runs and throws at the fourth level's
  // value.
  const ParseOptions limited{Errors::Untagged, "", 3};
  const struct {
    // Owns its text, unlike the views in the other tables, because one case is built at run time
    // and a view of that temporary would dangle.
    std::string text;
    ParseOptions options;
    std::string want;
  } cases[] = {
      {"[[[1]]]", limited, "(parsed)"},
      {R"({"a":{"b":[1]}})", limited, "(parsed)"},
      {"[[[[1]]]]", limited, "JSON nested too deeply"},
      // The limit counts the containers around a value.
      {R"({"a":{"b":{"c":[]}}})", limited, "(parsed)"},
      {R"({"a":{"b":{"c":[0]}}})", limited, "JSON nested too deeply"},
      // Brackets inside strings, escaped quotes among them, do not nest.
      {R"([["[[[[", "\"{{{{", {"k[[[[":"]]]]"}]])", limited, "(parsed)"},
      {R"(["\"]", [[[0]]]])", limited, "JSON nested too deeply"},
      // A syntax error before the limit is reached is reported as such.
      {"[[x[[[1]]]]]", limited,
       "parse error at line 1, column 3: syntax error while parsing value - invalid literal; last "
       "read: '[[x'"},
      {"[[]]][[[[[[1]]]]]]", limited,
       "parse error at line 1, column 5: syntax error while parsing value - unexpected ']'; "
       "expected end of input"},
      // Without a limit a deep text parses (and is freed) without trouble.
      {std::string(100000, '[') + std::string(100000, ']'), ParseOptions{}, "(parsed)"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into a failure message, as the longest case has 200000.
    EXPECT_EQ(ErrorOf(c.text, c.options), c.want) << c.text.substr(0, 40);
  }
}

TEST(ValueTest, TypesAndTheirNames) {
  const struct {
    std::string_view text;
    Type type;
    const char* name;
  } cases[] = {
      {"null", Type::Null, "null"},      {"false", Type::Bool, "bool"},
      {"-7", Type::Number, "number"},    {"1.5", Type::Number, "number"},
      {"\"x\"", Type::String, "string"}, {"[]", Type::Array, "array"},
      {"{}", Type::Object, "object"},
  };
  // -7 is stored as an integer and 1.5 as a float; both must come out as the one type Number. The
  // empty options mean the untagged style with no depth limit.
  for (const auto& c : cases) {
    auto doc = Parse(c.text, {});
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(doc->Root().type(), c.type) << c.text;
    EXPECT_STREQ(TypeName(doc->Root().type()), c.name) << c.text;
  }
}

TEST(ValueTest, Int64TakesOnlyIntegersInRange) {
  const struct {
    std::string_view text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"1.0", std::nullopt},
      {"1e2", std::nullopt},
      {"\"5\"", std::nullopt},
  };
  // 9223372036854775808 is one more than INT64_MAX. The library holds it as unsigned, so Int64 has
  // to compare before casting, or it would come out negative. 1.0 and 1e2 are whole numbers but
  // are written as floats, and these give nothing.
  for (const auto& c : cases) {
    auto doc = Parse(c.text, {});
    ASSERT_TRUE(doc) << c.text;
    EXPECT_EQ(doc->Root().Int64(), c.want) << c.text;
  }
}

TEST(ValueTest, MembersKeepTheTextOrderAndTheLastValue) {
  // The key "b" occurs twice: it keeps its first place but takes the later value, the object. "B"
  // is a different key, since case counts.
  auto doc = Parse(R"({"b":1,"a":[true,"t"],"B":null,"b":{"z":2,"y":3}})", {});
  ASSERT_TRUE(doc);
  // Values are pointers into the tree that `doc` owns, so `doc` has to outlive `root` and
  // everything obtained from it.
  const Value root = doc->Root();
  std::string seen;
  for (const Member& member : root.Members()) {
    seen += std::string(member.key) + "=" + member.value.Dump() + " ";
  }
  EXPECT_EQ(seen, R"(b={"z":2,"y":3} a=[true,"t"] B=null )");
  ASSERT_TRUE(root.Find("a"));
  // The elements point into the document, not into the temporary Value that Find returns, so they
  // stay valid after this statement.
  const std::vector<Value> elements = root.Find("a")->Elements();
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[1].Text(), "t");
  // Asking a value for something its type lacks gives an empty result, not an error: here the text
  // of `true`, and below the members and elements of a string.
  EXPECT_EQ(elements[0].Text(), "");
  EXPECT_FALSE(root.Find("c"));
  EXPECT_FALSE(elements[1].Find("a"));
  EXPECT_TRUE(elements[1].Elements().empty());
  EXPECT_TRUE(elements[1].Members().empty());
}

// Writes every event as a short token.
class Recorder : public Visitor {
 public:
  // A negative count never stops the reading. A positive count n makes the nth event return false.
  explicit Recorder(int stop_after = -1) : left_(stop_after) {}
  std::string seen;
  bool Scalar(Type type, std::string& text) override {
    return Add(std::string(TypeName(type)) + (text.empty() ? "" : ":" + text));
  }
  bool BeginObject() override { return Add("{"); }
  bool BeginArray() override { return Add("["); }
  bool Key(std::string& key) override { return Add("key:" + key); }
  bool End() override { return Add("end"); }

 private:
  // The event is written down before the decision to stop, so the stopping event shows in `seen`.
  // With a count of 2, "{" lowers it to 1 and goes on, then "key:a" lowers it to 0 and stops.
  bool Add(const std::string& event) {
    seen += event + " ";
    return left_ < 0 || --left_ > 0;
  }
  int left_;
};

// Unlike Parse, Visit reports both occurrences of a repeated key. A stop asked for by the visitor
// counts as success, so that case expects no error. In "[1] 2" the events of the whole array
// arrive before the error, so a visitor may have taken in data from a text that then fails.
TEST(VisitTest, ReportsEveryPartInOrder) {
  const struct {
    std::string_view text;
    int stop_after;
    std::string events;
    std::string error;
  } cases[] = {
      {R"({"a":"x","a":[1,null,false],"A":{}})", -1,
       "{ key:a string:x key:a [ number null bool end key:A { end end ", ""},
      {R"({"a":"x","b":1})", 2, "{ key:a ", ""},
      {R"({"a":tru})", -1, "{ key:a ",
       "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
       "last read: '\"a\":tru}'"},
      {"[1] 2", -1, "[ number end ",
       "parse error at line 1, column 5: syntax error while parsing value - unexpected number "
       "literal; expected end of input"},
  };
  for (const auto& c : cases) {
    Recorder recorder(c.stop_after);
    Status read = Visit(c.text, recorder);
    EXPECT_EQ(recorder.seen, c.events) << c.text;
    EXPECT_EQ(read ? "" : read.error().message(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace platform::json
