/*
 * Checks what Parse reports for broken templates and how it treats very deep nesting. Each input
 * is parsed under the name "t", so that name appears in the expected texts. One test runs a table
 * of inputs against exact messages; the other generates its inputs and expects an error value back
 * when they nest too deeply. Only the closing step of the second test executes a template, to show
 * that moderate nesting still gives the right output.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/template/template.h"

namespace platform::tmpl {
namespace {

// One row of the table: input is a whole template text, and want is the complete message, prefix
// and line number included. The two are compared for equality, so rewording a parser message means
// changing its row here.
struct ErrorCase {
  const char* input;
  const char* want;
};

TEST(ParseTest, ErrorsNameTheTemplateAndTheLine) {
  const ErrorCase cases[] = {
      // Lexer errors.
      {"{{.X", "template: t:1: unclosed action"},
      {"a\n{{.X\n\n", "template: t:4: unclosed action started at t:2"},
      {"{{\"abc}}", "template: t:1: unterminated quoted string"},
      {"{{`abc}}", "template: t:1: unterminated raw quoted string"},
      {"{{'a}}", "template: t:1: unterminated character constant"},
      {"{{/* x }}", "template: t:1: unclosed comment"},
      {"{{/* x */ }}", "template: t:1: comment ends before closing delimiter"},
      {"{{(1}}", "template: t:1: unclosed left paren"},
      {"{{3-}}", "template: t:1: bad number syntax: \"3-\""},
      {"{{.A#}}", "template: t:1: bad character U+0023 '#'"},
      {"{{$x := 1}}{{$x :}}", "template: t:1: expected :="},
      {"{{\x01}}", "template: t:1: unrecognized character in action: U+0001"},
      // Parser errors.
      {"{{.X}", "template: t:1: unexpected \"}\" in operand"},
      {"{{.X !}}", "template: t:1: unexpected \"!\" in operand"},
      {"{{1)}}", "template: t:1: unexpected \")\" in command"},
      {"{{foo}}", "template: t:1: function \"foo\" not defined"},
      {"{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{if .A}}{{$x := 1}}{{end}}{{$x}}", "template: t:1: undefined variable \"$x\""},
      {"{{}}", "template: t:1: missing value for command"},
      {"{{$x := }}", "template: t:1: missing value for command"},
      {"{{if}}{{end}}", "template: t:1: missing value for if"},
      {"{{range}}{{end}}", "template: t:1: missing value for range"},
      {"{{with}}{{end}}", "template: t:1: missing value for with"},
      {"{{()}}", "template: t:1: missing value for parenthesized pipeline"},
      {"{{.A | 1}}", "template: t:1: non executable command in pipeline stage 2"},
      {"{{\"a\".X}}", "template: t:1: unexpected . after term \"\\\"a\\\"\""},
      {"{{.A.}}", "template: t:1: unexpected <.> in operand"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"{{else}}", "template: t:1: unexpected {{else}}"},
      {"{{if .A}}x", "template: t:1: unexpected EOF"},
      {"{{if .A}}\n{{else}}\n{{else}}{{end}}", "template: t:3: expected end; found {{else}}"},
      {"{{range .A}}{{else if .B}}{{end}}", "template: t:1: unexpected <if> in input"},
      {"{{end x}}", "template: t:1: unexpected \"x\" in end"},
      {"{{else x}}", "template: t:1: unexpected \"x\" in else"},
      {"{{break}}", "template: t:1: {{break}} outside {{range}}"},
      {"{{continue}}", "template: t:1: {{continue}} outside {{range}}"},
      {"{{range .A}}{{break 1}}{{end}}", "template: t:1: unexpected \"1\" in {{break}}"},
      {"{{$a, $b := 1}}", "template: t:1: too many declarations in command"},
      {"{{range $a, $b, $c := .A}}{{end}}", "template: t:1: too many declarations in range"},
      {"{{range $a, 1}}{{end}}", "template: t:1: range can only initialize variables"},
      {"{{template}}", "template: t:1: unexpected \"}}\" in template clause"},
      {"{{template .A}}", "template: t:1: unexpected \".A\" in template clause"},
      {"{{template .}}", "template: t:1: unexpected <.> in template clause"},
      {"{{block}}", "template: t:1: unexpected \"}}\" in block clause"},
      {"{{block \"b\" .}}{{else}}{{end}}", "template: t:1: unexpected {{else}} in block clause"},
      {"{{define}}", "template: t:1: unexpected \"}}\" in define clause"},
      {"{{define \"d\"}}{{else}}{{end}}", "template: t:1: unexpected {{else}} in define clause"},
      {"{{if .A}}{{define \"d\"}}{{end}}{{end}}", "template: t:1: unexpected <define> in command"},
      {"{{define \"d\"}}a{{end}}\n{{define \"d\"}}b{{end}}",
       "template: t:2: template: multiple definition of template \"d\""},
      {"{{define \"t\"}}a{{end}}b",
       "template: t:1: template: multiple definition of template \"t\""},
      {"{{\"\\q\"}}", "template: t:1: invalid syntax"},
      {"{{'ab'}}", "template: t:1: malformed character constant: 'ab'"},
      {"{{99999999999999999999}}", "template: t:1: integer overflow: \"99999999999999999999\""},
      {"{{0x}}", "template: t:1: illegal number syntax: \"0x\""},
      {"{{1__0}}", "template: t:1: illegal number syntax: \"1__0\""},
      // Items longer than ten characters are cut.
      {"{{define \"d\" \"0123456789abcdef\"}}",
       "template: t:1: unexpected \"\\\"012345678\"... in define clause"},
      {"{{define \"d\" `é123456789`}}",
       "template: t:1: unexpected \"`é12345678\"... in define clause"},
      {"{{print \"0123456789abc\" | | }}", "template: t:1: unexpected \"|\" in command"},
      {"{{print 1 := }}", "template: t:1: unexpected \":=\" in operand"},
      {"{{template 1}}", "template: t:1: unexpected \"1\" in template clause"},
      {"{{.X | print | \"s\"}}", "template: t:1: non executable command in pipeline stage 3"},
  };
  for (const ErrorCase& c : cases) {
    // All rows share the assertions below, so a failure needs the input attached to tell which row
    // it came from.
    SCOPED_TRACE(c.input);
    const Result<Template> t = Parse("t", c.input);
    // ASSERT leaves the whole test, because there is no error to read from a successful parse. A
    // wrong text only fails its EXPECT, and the remaining rows still run.
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.want);
  }
}

TEST(ParseTest, NestingBeyondTheLimitIsAnErrorNotACrash) {
  // The parentheses balance around a valid operand, so depth is the only thing Parse can object
  // to.
  const std::string parens = "{{" + std::string(5000, '(') + "1" + std::string(5000, ')') + "}}";
  Result<Template> t = Parse("t", parens);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "template: t:1: max expression depth exceeded");

  // None of these blocks is closed. The expected message is still the depth error and not
  // "unexpected EOF", so the limit has to act on the way down, before the end of the text is
  // reached.
  std::string ifs;
  for (int i = 0; i < 5000; ++i) ifs += "{{if 1}}";
  t = Parse("t", ifs);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "template: t:1: max expression depth exceeded");

  // An else-if chain looks flat and needs a single {{end}}, yet it counts toward the same limit as
  // real nesting.
  std::string chain = "{{if 0}}";
  for (int i = 0; i < 5000; ++i) chain += "{{else if 0}}";
  t = Parse("t", chain + "{{end}}");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message(), "template: t:1: max expression depth exceeded");

  // Well inside the limit, nesting works.
  std::string nested = "{{print " + std::string(50, '(') + "1" + std::string(50, ')') + "}}";
  // Each pass wraps the previous text once more, which gives 50 if blocks around 50 parentheses.
  for (int i = 0; i < 50; ++i) nested = "{{if 1}}" + nested + "{{end}}";
  t = Parse("t", nested);
  ASSERT_TRUE(t.ok()) << t.error().message();
  std::string out;
  // The template reads no data, so a nil Value is enough, and as every condition is 1 the
  // innermost print is reached.
  ASSERT_TRUE(t->Execute(Value(), out).ok());
  EXPECT_EQ(out, "1");
}

}  // namespace
}  // namespace platform::tmpl
