/*
 * Checks the template engine from end to end: source text is parsed under the name "t", executed
 * with fixed data, and the exact output or error text is compared. Most tests are tables run by
 * ExpectOutputs against the map from Data. The error table runs against the record from FlowVars
 * instead and also checks what was written before the failure. The last test builds its own small
 * map to tell a missing key from a nil one.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "platform/template/template.h"

namespace platform::tmpl {
namespace {

using List = Value::List;
using Map = Value::Map;

// A record, not a map, so an unknown field such as FlowVar11 is an error instead of a missing
// value. The empty second field explains the space before the brace when the record prints as
// {alpha }.
Value FlowVars() {
  return Value::MakeRecord("main.FlowVars", {{"FlowVar01", "alpha"}, {"FlowVar02", ""}});
}

// The cases rely on what is absent as much as on what is here: "Missing" must stay out of the map,
// while "Nil" is present with a nil value. One case prints the whole map, so adding or changing an
// entry also changes that expected text.
Value Data() {
  Map m;
  m["Name"] = "Ann";
  m["Count"] = 3;
  m["Zero"] = 0;
  m["Pi"] = 3.5;
  m["Empty"] = "";
  m["Yes"] = true;
  m["No"] = false;
  m["Nil"] = Value();
  m["List"] = Value(List{"a", "b", "c"});
  m["Nums"] = Value(List{1, 2, 3});
  // The nil element shows two printed forms: <nil> when the whole list is printed, and <no value>
  // when range makes it the dot.
  m["Mixed"] = Value(List{1, "x", Value()});
  m["NoItems"] = Value(List{});
  // Given out of key order on purpose for the cases: printing and ranging are expected to visit a,
  // m, z.
  m["Map"] = Value(Map{{"z", 26}, {"a", 1}, {"m", 13}});
  m["NoEntries"] = Value(Map{});
  m["Nested"] = Value(Map{{"Inner", Value(Map{{"Leaf", "deep"}})}});
  m["Vars"] = FlowVars();
  m["Html"] = "<a href=\"x\">Tom & 'Jerry'</a>";
  return Value(std::move(m));
}

struct Case {
  const char* input;
  const char* want;
};

// A parse or execution error ends this helper through ASSERT_TRUE and skips the remaining cases,
// while a wrong output is recorded and the loop goes on. The trace adds the template source to a
// failure, since the line number is the same for the whole table.
void ExpectOutputs(std::span<const Case> cases) {
  const Value data = Data();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Template> t = Parse("t", c.input);
    ASSERT_TRUE(t.ok()) << t.error().message();
    std::string out;
    const Status s = t->Execute(data, out);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(out, c.want);
  }
}

// A dash with a blank beside it trims the neighbouring white space, but a dash directly before a
// digit is a sign: {{-3}} prints -3, while x {{- 3}} prints x3. Numbers print in decimal whatever
// their spelling, so 0x1F gives 31, and 0o17 and 017 both give 15.
TEST(ExecTest, TextCommentsAndTrimming) {
  // The expected bytes \xC3\xA9 and the text AA are separate literals because A is a hex digit:
  // joined, the escape would take in the letters after it.
  const Case cases[] = {
      {"", ""},
      {"plain text { } }} stays", "plain text { } }} stays"},
      {"a {{.Name}} b", "a Ann b"},
      {"{{.Html}}", "<a href=\"x\">Tom & 'Jerry'</a>"},  // never escaped
      {"a {{/* a comment */}} b", "a  b"},
      {"a {{/* spans\nlines */}} b", "a  b"},
      {"a \n\t {{- .Name -}} \n b", "aAnnb"},
      {"a {{- /* trimmed comment */ -}} b", "ab"},
      {"a {{- .Name}} b", "aAnn b"},
      {"a {{.Name -}} b", "a Annb"},
      {"{{-3}}", "-3"},  // no blank after the dash: a negative number
      {"{{3 -}} x", "3x"},
      {"x {{- 3}}", "x3"},
      {"{{range .List -}}\n  {{.}}\n{{- end}}", "abc"},
      {"{{.Missing}}|{{.Nil}}|{{.Nested.Missing.Deeper}}", "<no value>|<no value>|<no value>"},
      {"{{.Nested.Inner.Leaf}}", "deep"},
      {"{{.Vars.FlowVar01}}", "alpha"},
      {"{{.List}} {{.Map}} {{.Vars}} {{.Pi}} {{.Mixed}}",
       "[a b c] map[a:1 m:13 z:26] {alpha } 3.5 [1 x <nil>]"},
      {"{{\"{{\"}}}}", "{{}}"},
      {"{{`raw\\n`}} {{\"esc\\t\\u00e9\\x41\\101\"}}",
       "raw\\n esc\t\xC3\xA9"
       "AA"},
      {"{{'a'}} {{'\\n'}} {{1.5}} {{1e3}} {{0x1F}} {{0o17}} {{017}} {{0b101}} {{1_000}} {{-0x10}}",
       "97 10 1.5 1000 31 15 15 5 1000 -16"},
      {"{{true}} {{false}} {{.}}",
       "true false map[Count:3 Empty: Html:<a href=\"x\">Tom & 'Jerry'</a> "
       "List:[a b c] Map:map[a:1 m:13 z:26] Mixed:[1 x <nil>] Name:Ann "
       "Nested:map[Inner:map[Leaf:deep]] Nil:<nil> No:false NoEntries:map[] "
       "NoItems:[] Nums:[1 2 3] Pi:3.5 Vars:{alpha } Yes:true Zero:0]"},
  };
  ExpectOutputs(cases);
}

// Truth depends on the kind of value. The record .Vars counts as true although one of its fields
// is empty, while 0, 0.0 and empty text, lists and maps count as false. In an else-if chain the
// first true condition wins: .Zero fails, .Count is 3, so "c" is printed.
TEST(ExecTest, Conditionals) {
  const Case cases[] = {
      {"{{if .Yes}}y{{end}}", "y"},
      {"{{if .No}}y{{else}}n{{end}}", "n"},
      {"{{if .Zero}}y{{else if .Count}}c{{else}}n{{end}}", "c"},
      {"{{if .No}}1{{else if .Zero}}2{{else if .Empty}}3{{else}}4{{end}}", "4"},
      // False: false, 0, empty text, empty list or map, nil, missing.
      {"{{if .Empty}}y{{end}}{{if .NoItems}}y{{end}}{{if .NoEntries}}y{{end}}"
       "{{if .Nil}}y{{end}}{{if .Missing}}y{{end}}{{if 0.0}}y{{end}}",
       ""},
      {"{{if .Name}}1{{end}}{{if .List}}2{{end}}{{if .Map}}3{{end}}{{if .Vars}}4{{end}}{{if "
       ".Pi}}5{{end}}",
       "12345"},
      {"{{if and .Yes .Count}}both{{end}} {{if or .No .Name}}either{{end}} {{if not "
       ".No}}not{{end}}",
       "both either not"},
      {"{{if eq .Name \"Ann\"}}ann{{end}}", "ann"},
  };
  ExpectOutputs(cases);
}

// Covers the loop variables, the else branches and the reach of break and continue. Over 1, 2, 3,
// a break at 2 leaves "1" and a continue at 2 leaves "13". In the nested case the inner range
// counts up from 0 and breaks at 1, which ends the inner loop alone, so each outer item prints
// "0|".
TEST(ExecTest, RangeAndWith) {
  const Case cases[] = {
      {"{{range .List}}[{{.}}]{{end}}", "[a][b][c]"},
      {"{{range $i, $e := .List}}{{$i}}={{$e}} {{end}}", "0=a 1=b 2=c "},
      {"{{range $e := .Nums}}{{$e}}{{end}}", "123"},
      {"{{range $k, $v := .Map}}{{$k}}:{{$v}} {{end}}", "a:1 m:13 z:26 "},  // sorted keys
      {"{{range .Map}}{{.}} {{end}}", "1 13 26 "},
      {"{{range .NoItems}}x{{else}}empty{{end}}", "empty"},
      {"{{range .NoEntries}}x{{else}}empty{{end}}", "empty"},
      {"{{range .Missing}}x{{else}}none{{end}}", "none"},
      {"{{range .Nil}}x{{else}}nil{{end}}", "nil"},
      {"{{range 3}}{{.}}{{end}}|{{range $i := 2}}{{$i}}{{end}}|{{range 0}}x{{else}}zero{{end}}",
       "012|01|zero"},
      {"{{range .Nums}}{{if eq . 2}}{{break}}{{end}}{{.}}{{end}}", "1"},
      {"{{range .Nums}}{{if eq . 2}}{{continue}}{{end}}{{.}}{{end}}", "13"},
      {"{{range .Nums}}{{range .}}{{if eq . 1}}{{break}}{{end}}{{.}}{{end}}|{{end}}", "0|0|0|"},
      {"{{range .List}}{{$.Name}}{{end}}", "AnnAnnAnn"},
      {"{{range .Mixed}}<{{.}}>{{end}}", "<1><x><<no value>>"},
      {"{{with .Name}}{{.}}!{{end}}", "Ann!"},
      {"{{with .Empty}}x{{else}}empty{{end}}", "empty"},
      {"{{with .Missing}}x{{else with .Count}}{{.}}{{end}}", "3"},
      {"{{with .Missing}}x{{else with .Zero}}y{{else}}z{{end}}", "z"},
      {"{{with $v := .Vars}}{{$v.FlowVar01}} {{.FlowVar01}}{{end}}", "alpha alpha"},
      {"{{with .Nested}}{{with .Inner}}{{.Leaf}}{{end}}{{end}}", "deep"},
  };
  ExpectOutputs(cases);
}

// Contrasts assignment with declaration inside a block: with = the outer $x becomes 2 and stays
// so, while := makes a second $x that prints 2 and is dropped, leaving 1, hence "21". In the last
// case the loop's $i likewise leaves the outer 5 untouched. A missing value prints as <no value>
// on its own but as <nil> through print.
TEST(ExecTest, Variables) {
  const Case cases[] = {
      {"{{$x := .Name}}{{$x}}", "Ann"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},          // assignment reaches out
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21"},  // declaration shadows
      {"{{$x := 0}}{{range .Nums}}{{$x = .}}{{end}}{{$x}}", "3"},
      {"{{$.Name}} {{$.Nested.Inner.Leaf}}", "Ann deep"},
      {"{{with .Vars}}{{$.Name}}{{end}}", "Ann"},
      {"{{$m := .Map}}{{$m.z}}", "26"},
      {"{{$x := .Missing}}{{$x}} {{print $x}}", "<no value> <nil>"},
      {"{{$i := 5}}{{range $i, $e := .List}}{{end}}{{$i}}", "5"},
  };
  ExpectOutputs(cases);
}

// A piped value becomes the last argument, so .Name | printf "%s-%s" "x" gives x-Ann. Text is
// measured in bytes: the two-character string with an accented letter has length 3, and index
// "abc" 1 gives 98, the byte for b. The print case puts a space between two operands when neither
// is text, giving 1 2ab3 <nil>.
TEST(ExecTest, PipelinesAndFunctions) {
  // In the two short-circuit cases, index .Missing 1 must not be evaluated, as .No and .Yes
  // already decide the result.
  const Case cases[] = {
      {"{{.Name | printf \"<%s>\"}}", "<Ann>"},
      {"{{.Name | printf \"%s-%s\" \"x\"}}", "x-Ann"},  // the piped value comes last
      {"{{\"a\" | print \"b\" | print \"c\"}}", "cba"},
      {"{{(print \"a\" \"b\") | len}}", "2"},
      {"{{printf \"%d\" (len .List)}}", "3"},
      {"{{(index .Nested \"Inner\").Leaf}}", "deep"},
      {"{{print 1 2 \"a\" \"b\" 3 nil}}|{{println 1 \"a\"}}|{{print}}", "1 2ab3 <nil>|1 a\n|"},
      {"{{len .Name}} {{len .List}} {{len .Map}} {{len \"h\xC3\xA9\"}}", "3 3 3 3"},
      {"{{index .List 1}} {{index .Map \"m\"}} {{index .Nested \"Inner\" \"Leaf\"}} {{index .Map "
       "\"q\"}}",
       "b 13 deep <no value>"},
      {"{{index \"abc\" 1}} {{index .List}}", "98 [a b c]"},
      {"{{slice .List 1}} {{slice .List 1 2}} {{slice .List 0 1 2}} {{slice \"hello\" 1 3}} "
       "{{slice .List}}",
       "[b c] [b] [a] el [a b c]"},
      {"{{and 1 0 2}} {{and 1 2}} {{or 0 \"\" \"x\"}} {{or 0 \"\"}} {{not 0}} {{not .Name}}",
       "0 2 x  true false"},
      {"{{and .No (index .Missing 1)}} {{or .Yes (index .Missing 1)}}",
       "false true"},  // short-circuit
      {"{{eq 1 1}} {{eq 1 2 3 1}} {{eq \"a\" \"b\"}} {{ne 1 2}} {{eq .Missing nil}} {{eq .Name "
       "nil}}",
       "true true false true true false"},
      {"{{lt 1 2}} {{le 2 2}} {{gt 1.5 1.25}} {{ge \"a\" \"b\"}} {{lt \"a\" \"b\"}}",
       "true true true false true"},
      {"{{eq .Vars .Vars}}", "true"},
      {"{{html .Html}}", "&lt;a href=&#34;x&#34;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;"},
      {"{{html \"a\" 1 .Missing}}", "a1&lt;no value&gt;"},
      {"{{js .Html}}",
       "\\u003Ca href\\u003D\\\"x\\\"\\u003ETom \\u0026 \\'Jerry\\'\\u003C/a\\u003E"},
      {"{{js \"\\n\\\\\"}}", "\\u000A\\\\"},
      {"{{urlquery \"a b&c=d/\xC3\xA9~\"}}", "a+b%26c%3Dd%2F%C3%A9~"},
      {"{{printf \"%v %T\" .Missing .Missing}}", "<nil> <nil>"},
  };
  ExpectOutputs(cases);
}

// Templates are looked up when they are run, so a call may stand before its definition. Inside a
// called template both the dot and "$" are the argument, which is why .Nested prints "deepdeep".
TEST(ExecTest, DefineTemplateAndBlock) {
  // The recursive case ends through slice: for 3 it takes "xx", whose length 2 is the next
  // argument, then "x" for 1, then "" for 0, where gt . 0 is false. The output is "321".
  const Case cases[] = {
      {"{{define \"t1\"}}[{{.}}]{{end}}{{template \"t1\" .Name}}{{template \"t1\" 5}}", "[Ann][5]"},
      {"{{define \"t1\"}}[{{.}}]{{end}}{{template \"t1\"}}", "[<no value>]"},
      {"{{template \"t1\" .Nested}}{{define \"t1\"}}{{.Inner.Leaf}}{{$.Inner.Leaf}}{{end}}",
       "deepdeep"},
      {"{{block \"b\" .Name}}<{{.}}>{{end}}|{{template \"b\" \"x\"}}", "<Ann>|<x>"},
      {"{{define \"list\"}}{{range .}}({{.}}){{end}}{{end}}{{template \"list\" .List}}",
       "(a)(b)(c)"},
      // A recursive template, bounded by its data.
      {"{{define \"count\"}}{{if gt . 0}}{{.}}{{template \"count\" (len (slice \"xxxxx\" 1 .))}}"
       "{{end}}{{end}}{{template \"count\" 3}}",
       "321"},
      // Variables do not cross into a called template.
      {"{{$x := 1}}{{define \"v\"}}{{$}}{{end}}{{template \"v\" 7}}", "7"},
      // Only white space beside definitions: the main template is that text.
      {"{{define \"a\"}}A{{end}}\n{{template \"a\"}}\n", "\nA\n"},
      // A definition named like the file replaces an empty main text.
      {"{{define \"t\"}}body{{end}}  ", "body"},
  };
  ExpectOutputs(cases);
}

// want_out is the text written before the failure, and want_error is compared as a whole, so a
// change in wording or position breaks a case.
struct ErrorCase {
  const char* input;
  const char* want_out;
  const char* want_error;
};

// Columns count from 0: in the first case the opening action takes 14 bytes, the dash is at 14 and
// the braces at 15 and 16, so .FlowVar11 starts at 17. The node in the message depends on the
// stage that failed: a wrong argument count shows the function's name, a wrong argument type the
// argument, and a failing builtin the whole command.
TEST(ExecTest, ErrorsNameTheActionAndKeepEarlierOutput) {
  // A failure inside a defined template still starts with "t", the parsed text's name, and counts
  // lines in that text, while "executing" names the defined template. In the undefined-variable
  // case the position is the 1, because that was the last node evaluated before the assignment.
  const ErrorCase cases[] = {
      {"{{.FlowVar01}}-{{.FlowVar11}}", "alpha-",
       "template: t:1:17: executing \"t\" at <.FlowVar11>: can't evaluate field FlowVar11 in type "
       "main.FlowVars"},
      {"line\n  {{.FlowVar01.Size}}", "line\n  ",
       "template: t:2:14: executing \"t\" at <.FlowVar01.Size>: can't evaluate field Size in type "
       "string"},
      {"{{.FlowVar01 1}}", "",
       "template: t:1:2: executing \"t\" at <.FlowVar01>: FlowVar01 has arguments but cannot be "
       "invoked as function"},
      {"{{with $x := .FlowVar01}}{{$x.A}}{{end}}", "",
       "template: t:1:29: executing \"t\" at <$x.A>: can't evaluate field A in type string"},
      {"{{index .FlowVar01 10}}", "",
       "template: t:1:2: executing \"t\" at <index .FlowVar01 10>: error calling index: index out "
       "of range: 10"},
      {"{{index 1 1}}", "",
       "template: t:1:2: executing \"t\" at <index 1 1>: error calling index: can't index item of "
       "type int"},
      {"{{index .FlowVar01 \"a\"}}", "",
       "template: t:1:2: executing \"t\" at <index .FlowVar01 \"a\">: error calling index: cannot "
       "index slice/array with type string"},
      {"{{index nil 1}}", "",
       "template: t:1:2: executing \"t\" at <index nil 1>: error calling index: index of untyped "
       "nil"},
      {"{{slice .FlowVar01 3 1}}", "",
       "template: t:1:2: executing \"t\" at <slice .FlowVar01 3 1>: error calling slice: invalid "
       "slice index: 3 > 1"},
      {"{{slice .FlowVar01 1 2 3}}", "",
       "template: t:1:2: executing \"t\" at <slice .FlowVar01 1 2 3>: error calling slice: "
       "cannot 3-index slice a string"},
      {"{{len 3}}", "",
       "template: t:1:2: executing \"t\" at <len 3>: error calling len: len of type int"},
      {"{{len .}}", "",
       "template: t:1:2: executing \"t\" at <len .>: error calling len: len of type main.FlowVars"},
      {"{{eq 1 \"a\"}}", "",
       "template: t:1:2: executing \"t\" at <eq 1 \"a\">: error calling eq: incompatible types for "
       "comparison"},
      {"{{eq 1}}", "",
       "template: t:1:2: executing \"t\" at <eq 1>: error calling eq: missing argument for "
       "comparison"},
      {"{{lt true false}}", "",
       "template: t:1:2: executing \"t\" at <lt true false>: error calling lt: invalid type for "
       "comparison"},
      {"{{gt 1 1.5}}", "",
       "template: t:1:2: executing \"t\" at <gt 1 1.5>: error calling gt: incompatible types for "
       "comparison"},
      {"{{call .FlowVar01}}", "",
       "template: t:1:2: executing \"t\" at <call .FlowVar01>: error calling call: non-function "
       ".FlowVar01 of type string"},
      {"{{call nil}}", "",
       "template: t:1:2: executing \"t\" at <call nil>: error calling call: call of nil"},
      {"{{printf}}", "",
       "template: t:1:2: executing \"t\" at <printf>: wrong number of args for printf: want at "
       "least 1 got 0"},
      {"{{not 1 2}}", "",
       "template: t:1:2: executing \"t\" at <not>: wrong number of args for not: want 1 got 2"},
      {"{{1 | lt 2 3}}", "",
       "template: t:1:6: executing \"t\" at <lt>: wrong number of args for lt: want 2 got 3"},
      {"{{printf 1}}", "", "template: t:1:9: executing \"t\" at <1>: expected string; found 1"},
      {"{{printf nil}}", "",
       "template: t:1:9: executing \"t\" at <nil>: cannot assign nil to string"},
      {"{{printf (len .FlowVar01)}}", "",
       "template: t:1:14: executing \"t\" at <.FlowVar01>: wrong type for value; expected string; "
       "got int"},
      {"{{nil}}", "", "template: t:1:2: executing \"t\" at <nil>: nil is not a command"},
      {"{{\"a\" 1}}", "",
       "template: t:1:2: executing \"t\" at <\"a\">: can't give argument to non-function \"a\""},
      {"{{range .FlowVar01}}{{end}}", "",
       "template: t:1:8: executing \"t\" at <.FlowVar01>: range can't iterate over alpha"},
      {"{{range .}}{{end}}", "",
       "template: t:1:8: executing \"t\" at <.>: range can't iterate over {alpha }"},
      {"{{range $i, $e := 3}}{{end}}", "",
       "template: t:1:18: executing \"t\" at <3>: can't use 3 to iterate over more than one "
       "variable"},
      {"{{$x = 1}}", "", "template: t:1:7: executing \"t\" at <1>: undefined variable: $x"},
      {"ok{{template \"nope\"}}", "ok",
       "template: t:1:13: executing \"t\" at <{{template \"nope\"}}>: template \"nope\" not "
       "defined"},
      {"{{define \"d\"}}\n{{.Bad}}{{end}}{{template \"d\" .}}", "\n",
       "template: t:2:2: executing \"d\" at <.Bad>: can't evaluate field Bad in type "
       "main.FlowVars"},
      {"{{define \"r\"}}{{template \"r\"}}{{end}}{{template \"r\"}}", "",
       "template: t:1:25: executing \"r\" at <{{template \"r\"}}>: exceeded maximum template depth "
       "(1000)"},
      {"{{if eq .FlowVar01 \"beta\" \"gamma\" 1}}{{end}}", "",
       "template: t:1:5: executing \"t\" at <eq .FlowVar01 \"beta\" \"gamma\" 1>: error calling "
       "eq: "
       "incompatible types for comparison"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<Template> t = Parse("t", c.input);
    ASSERT_TRUE(t.ok()) << t.error().message();
    // A new string per case keeps the output of one failed run out of the next comparison.
    std::string out;
    const Status s = t->Execute(FlowVars(), out);
    // An assertion and not an expectation, because the next line reads the error.
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.want_error);
    EXPECT_EQ(out, c.want_out);
  }
}

TEST(ExecTest, NilFieldsAndMissingKeys) {
  // A key that is present but nil is an error to look into; a missing key
  // gives no value all the way down.
  Map m;
  m["Nil"] = Value();
  const Value data(std::move(m));
  std::string out;
  // The missing key gives an invalid value, and .A and .B pass it on without an error.
  Result<Template> t = Parse("t", "{{.Missing.A.B}}");
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t->Execute(data, out).ok());
  EXPECT_EQ(out, "<no value>");
  // Here the lookup of Nil succeeds with a nil value, so asking it for A fails. Column 6 is where
  // .A starts, after two braces and the four bytes of .Nil.
  t = Parse("t", "{{.Nil.A}}");
  ASSERT_TRUE(t.ok());
  const Status s = t->Execute(data, out);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "template: t:1:6: executing \"t\" at <.Nil.A>: nil pointer evaluating interface {}.A");
  // The same source succeeds with nil as the top-level data, because Run turns that into an
  // invalid value instead of a present nil.
  t = Parse("t", "{{.Nil.A}}");
  ASSERT_TRUE(t.ok());
  // Starts from an empty string so that the comparison sees the output of the following run alone.
  out.clear();
  ASSERT_TRUE(t->Execute(Value(), out).ok());  // nil data: every field is missing
  EXPECT_EQ(out, "<no value>");
}

}  // namespace
}  // namespace platform::tmpl
