/*
 * Compares the JSON text byte for byte with whole expected strings, so a misplaced comma, a stray
 * space or a changed member order fails a test. One table drives Quote on its own; the other tests
 * chain calls on a Writer and read the result through str().
 */
#include "platform/json/writer.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::json {
namespace {

TEST(QuoteTest, Escapes) {
  // The explicit length 6 keeps the embedded NUL, at which a plain literal would end. Byte 0x7f is
  // not below 0x20, so it comes out unescaped.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"nl\ncr\rtab\t", R"("nl\ncr\rtab\t")"},
      {std::string("\b\f\x01\0\x1f\x7f", 6), "\"\\u0008\\u000c\\u0001\\u0000\\u001f\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u2028ps\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // Each invalid byte on its own: a stray continuation, a truncated
      // sequence, an overlong form and an encoded surrogate.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xff", R"("\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // beyond U+10FFFF
      {"\xe2\xe2\x82\xac", "\"\\ufffd\xe2\x82\xac\""},        // truncated, then a whole euro sign
      // An encoded U+FFFD and the highest code point are text like any other.
      {"\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\"\xef\xbf\xbd\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

// The value after a key takes no comma, because Key sets after_key_ and Separate clears it. Inside
// "tasks" the first object clears the array's first flag, so {} and 7 each get one.
TEST(WriterTest, NestedRecordIsCompactWithMembersInWrittenOrder) {
  Writer w;
  w.BeginObject()
      .Key("name")
      .String("sales")
      .Key("count")
      .Int(-3)
      .Key("ok")
      .Bool(false)
      .Key("none")
      .Null()
      .Key("tasks")
      .BeginArray()
      .BeginObject()
      .Key("taskId")
      .String("t1")
      .EndObject()
      .BeginObject()
      .EndObject()
      .Int(7)
      .EndArray()
      .Key("empty")
      .BeginArray()
      .EndArray()
      .EndObject();
  EXPECT_EQ(w.str(), R"({"name":"sales","count":-3,"ok":false,"none":null,)"
                     R"("tasks":[{"taskId":"t1"},{},7],"empty":[]})");
}

// The null for the empty list passes through Separate like other values, so the next list is
// preceded by a comma.
TEST(WriterTest, StringListEmptyIsNull) {
  Writer w;
  w.BeginArray().StringList({}).StringList({"a", "<b>"}).EndArray();
  EXPECT_EQ(w.str(), R"([null,["a","\u003cb\u003e"]])");
}

// Byte order gives B (0x42), a (0x61), b (0x62), then 0xc3, which would sort first if bytes were
// compared as signed.
TEST(WriterTest, StringMapKeysAscendingByByte) {
  Writer w;
  w.BeginObject()
      .Key("vars")
      .StringMap({{"b", "2"}, {"B", "1"}, {"\xc3\xa9", "3"}, {"a", "0"}})
      .EndObject();
  EXPECT_EQ(w.str(), "{\"vars\":{\"B\":\"1\",\"a\":\"0\",\"b\":\"2\",\"\xc3\xa9\":\"3\"}}");
}

}  // namespace
}  // namespace platform::json
