/*
 * Runs templates through the public interface, from Parse to Execute, and compares output or
 * complete error texts. Vars() supplies the record used wherever a template reads fields; other
 * tests pass nil. Besides plain rendering, the tests cover delivery to a sink, separation of sets,
 * copying, execution limits and randomly damaged input. Execute appends to its string, so a test
 * that reuses one must clear it before comparing.
 */
#include "platform/template/template.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace platform::tmpl {
namespace {

// The second value itself contains action delimiters. Seeing {{two}} unchanged in the output shows
// that inserted data is not parsed as template text.
Value Vars() {
  return Value::MakeRecord("main.FlowVars", {{"FlowVar01", "one"}, {"FlowVar02", "{{two}}"}});
}

TEST(TemplateTest, RendersRecordFieldsAsBound) {
  const Result<Template> t = Parse("flows/a.yaml", "name: {{.FlowVar01}}\nraw: {{.FlowVar02}}\n");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t->name(), "flows/a.yaml");
  std::string out;
  ASSERT_TRUE(t->Execute(Vars(), out).ok());
  EXPECT_EQ(out, "name: one\nraw: {{two}}\n");
}

TEST(TemplateTest, ErrorsUseTheTemplateName) {
  Result<Template> t = Parse("dir/x.yaml", "a\n{{.X");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "template: dir/x.yaml:2: unclosed action");
  // A missing field is no parse error, since Parse never sees the data. It shows up in Execute,
  // whose message adds a column counted from 0: the dot after "{{" is column 2.
  t = Parse("dir/x.yaml", "a\n{{.FlowVar03}}");
  ASSERT_TRUE(t.ok());
  std::string out;
  const Status s = t->Execute(Vars(), out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "template: dir/x.yaml:2:2: executing \"dir/x.yaml\" at <.FlowVar03>: can't evaluate "
            "field FlowVar03 in type main.FlowVars");
}

TEST(TemplateTest, SinkGetsThePiecesAndItsErrorStopsExecution) {
  const Result<Template> t = Parse("t", "a{{.FlowVar01}}b{{.FlowVar02}}c");
  ASSERT_TRUE(t.ok());
  std::vector<std::string> pieces;
  // Each stretch of text and each action result reaches the sink as a piece of its own, in
  // template order.
  const Status ok = t->Execute(Vars(), [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return Ok();
  });
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "one", "b", "{{two}}", "c"}));

  pieces.clear();
  const Status failed = t->Execute(Vars(), [&](std::string_view piece) -> Status {
    // Fails on the third piece, "b". The sink's message must come back as it is, without the
    // "template:" prefix the engine puts on its own errors.
    if (pieces.size() == 2) return Error("write /tmp/x: no space left on device");
    pieces.emplace_back(piece);
    return Ok();
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "write /tmp/x: no space left on device");
  EXPECT_EQ(pieces, (std::vector<std::string>{"a", "one"}));
}

TEST(TemplateTest, EachParsedTextIsItsOwnSet) {
  const Result<Template> lib = Parse("lib", "{{define \"shared\"}}x{{end}}");
  ASSERT_TRUE(lib.ok());
  // Parsing succeeds although "shared" is defined only in the other text, because the name is
  // looked up when the template runs.
  const Result<Template> user = Parse("user", "{{template \"shared\"}}");
  ASSERT_TRUE(user.ok());
  std::string out;
  const Status s = user->Execute(Value(), out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "template: user:1:11: executing \"user\" at <{{template \"shared\"}}>: template "
            "\"shared\" not defined");
}

TEST(TemplateTest, CopiesOutliveTheOriginal) {
  std::vector<Template> templates;
  {
    // The Result is destroyed at the end of this block. The copy in the vector must keep the
    // parsed set alive, including the nested template "d".
    Result<Template> t = Parse("t", "{{define \"d\"}}<{{.}}>{{end}}{{template \"d\" .FlowVar01}}");
    ASSERT_TRUE(t.ok());
    templates.push_back(*t);
  }
  std::string out;
  ASSERT_TRUE(templates[0].Execute(Vars(), out).ok());
  EXPECT_EQ(out, "<one>");
}

TEST(TemplateTest, LimitsStopRunawayTemplates) {
  ExecLimits limits;
  limits.max_steps = 1000;
  // The body is empty, so only the loop iterations can use up the steps.
  Result<Template> t = Parse("t", "{{range 100000000}}{{end}}");
  ASSERT_TRUE(t.ok());
  std::string out;
  Status s = t->Execute(Value(), out, limits);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "template: t:1:8: executing \"t\" at <100000000>: exceeded maximum number of steps "
            "(1000)");

  // Doubling recursion: exponential work, shallow depth.
  t = Parse("t",
            "{{define \"d\"}}{{if lt (len .) 40}}{{template \"d\" (print . \"x\")}}"
            "{{template \"d\" (print . \"y\")}}{{end}}{{end}}{{template \"d\" \"\"}}");
  ASSERT_TRUE(t.ok());
  s = t->Execute(Value(), out, limits);
  ASSERT_FALSE(s.ok());
  // Searches for the message only, so the test does not depend on which action uses the last step.
  EXPECT_NE(s.error().message().find("exceeded maximum number of steps (1000)"), std::string::npos);

  // Back to the defaults, so that the small step bound cannot be what ends the next run.
  limits = ExecLimits();
  limits.max_output_bytes = 10;
  t = Parse("t", "{{range 5}}abc{{end}}");
  ASSERT_TRUE(t.ok());
  out.clear();
  s = t->Execute(Value(), out, limits);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "template: t:1:11: executing \"t\" at <abc>: exceeded maximum output size (10 bytes)");
  // Three pieces make 9 bytes and a fourth would make 12. The piece that passes the limit is
  // dropped whole, not cut to fit.
  EXPECT_EQ(out, "abcabcabc");
}

// Mutations of valid templates must end in output or an error, never in a
// crash; under the sanitizers this also checks memory safety.
TEST(TemplateTest, MutatedInputsNeverCrash) {
  const std::vector<std::string> seeds = {
      "a {{.FlowVar01}} b {{- .FlowVar02 -}} c {{/* note */}}",
      "{{if eq .FlowVar01 \"one\"}}y{{else if .FlowVar02}}z{{else}}n{{end}}",
      "{{range $i, $e := slice .FlowVar01 1}}{{$i}}{{$e}}{{break}}{{else}}e{{end}}",
      "{{with $x := .FlowVar01}}{{$x | printf \"%5.2q|%-3d|%x\" 7}}{{end}}",
      "{{define \"d\"}}{{.}}{{template \"d\" .}}{{end}}{{block \"b\" .}}{{template \"d\" "
      "1}}{{end}}",
      "{{index \"abc\" 1}}{{len (print 1 2.5 'x' `raw` nil true)}}{{html .}}{{js .}}{{urlquery .}}",
      "{{and 1 (or 0 (not 1))}}{{lt 1 2}}{{ne 0x1F 0o17}}{{call .FlowVar01}}{{1e3}}{{-.5}}",
  };
  const std::string inserts[] = {"{{", "}}", "(",  ")",    "|",    "$",     ".",   "\"",      "`",
                                 "'",  "-",  " ",  "end",  "else", "range", ":=",  "=",       ",",
                                 "/*", "*/", "\n", "\xC3", "%",    "*",     "[2]", "99999999"};
  // A fixed seed lets a failing round be repeated with the same build.
  std::mt19937 rng(20240611);
  // One seed template calls itself without end, and an edit can turn a range count into a huge
  // number, so each run needs bounds on steps and output.
  ExecLimits limits;
  limits.max_steps = 5000;
  limits.max_output_bytes = 1 << 16;
  for (int round = 0; round < 3000; ++round) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // Erasing can empty the text, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          // The count may reach past the end; std::string::erase stops there.
          text.erase(at, 1 + rng() % 3);
          break;
        case 1:
          text.insert(at, inserts[rng() % std::size(inserts)]);
          break;
        case 2:
          // Any byte value may result, including NUL and broken UTF-8.
          text[at] = static_cast<char>(rng() % 256);
          break;
        default:
          // substr makes a copy first, so inserting part of the text into itself is well defined.
          // It repeats up to 11 bytes.
          text.insert(at, text.substr(rng() % text.size(), rng() % 12));
          break;
      }
    }
    const Result<Template> t = Parse("fuzz", text);
    if (!t.ok()) {
      // rfind with position 0 tests for a prefix. Both a parse error and a successful parse are
      // accepted, but an error must name the template.
      EXPECT_EQ(t.error().message().rfind("template: fuzz:", 0), 0u) << text;
      continue;
    }
    std::string out;
    const Status s = t->Execute(Vars(), out, limits);
    if (!s.ok()) {
      EXPECT_EQ(s.error().message().rfind("template: fuzz:", 0), 0u) << text;
    }
  }
}

}  // namespace
}  // namespace platform::tmpl
