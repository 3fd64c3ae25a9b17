/*
 * Exercises template import against real files: binding the variable text, finding and checking
 * templates, placing names under a root, and rendering. Tests that touch the disk work in Scratch
 * directories, which remove themselves. Error tests compare message text, so the wording produced
 * by templates.cpp and by the libraries below it is part of what is checked. The Render fixture
 * adds a fixed umask, without which the expected file modes would depend on who runs the tests.
 */
#include "cmd/project/templates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cmd::project {
namespace {

using platform::Status;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// A fresh directory removed with its contents at the end of the test.
class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so the pattern is a writable string; a
    // TMPDIR set to nothing counts as unset.
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/templates_test.XXXXXX";
    path_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& relative, const std::string& content) const {
    // Joining this way lets an absolute right-hand path replace path_, so `relative` must not
    // start with a slash.
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Read(const std::string& relative) const {
    // Plain concatenation keeps an absolute argument below path_, as the Render tests need when
    // they mirror a source path. A file that cannot be opened reads as empty text.
    std::ifstream in(path_ + "/" + relative, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }

 private:
  std::string path_;
};

// ---- --var binding ----

TEST(BindFlowVars, BindsKnownKeysInDocumentOrder) {
  struct Case {
    const char* text;
    std::string want01, want02, want03;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"{}", "", "", ""},
      // Exact keys, keys in another letter case, unknown keys of any shape.
      {R"({"flowVar01":"a","FlowVar02":"b","FLOWVAR03":"c","flowVar11":"x","o":{"k":[1,null]}})",
       "a", "b", "c"},
      // A later key for the same field wins, whatever its letter case.
      {R"({"flowVar01":"a","FlowVar01":"b"})", "b", "", ""},
      {R"({"FlowVar01":"b","flowVar01":"a"})", "a", "", ""},
      // null leaves a field as it is.
      {R"({"flowVar01":"a","flowvar01":null,"flowVar02":null})", "a", "", ""},
      // Values are taken exactly: no escaping, no trimming.
      {R"({"flowVar01":" <a&b> ","flowVar02":"caf\u00e9\n","flowVar03":""})", " <a&b> ",
       "caf\xc3\xa9\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto vars = bindFlowVars(c.text);
    ASSERT_TRUE(vars.ok()) << vars.error().message();
    EXPECT_EQ(vars->FlowVar01, c.want01);
    EXPECT_EQ(vars->FlowVar02, c.want02);
    EXPECT_EQ(vars->FlowVar03, c.want03);
    // No case binds this field, so a value here would mean that a key went to the wrong slot.
    EXPECT_EQ(vars->FlowVar10, "");
  }
  auto last = bindFlowVars(R"({"flowVar10":"ten","FlowVar09":"nine"})");
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->FlowVar09, "nine");
  EXPECT_EQ(last->FlowVar10, "ten");
}

TEST(BindFlowVars, RefusesWhatIsNotOneObjectOfTexts) {
  struct Case {
    const char* text;
    const char* detail;  // part of the message after "invalid --var: "
  };
  // The first four are valid JSON whose top level is not an object; the next four fail as syntax,
  // "{} {}" because nothing may follow the first value. A lone space is refused although empty
  // text is accepted, and the last four echo the key as typed.
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {"null", "not a JSON object"},
      {"\"x\"", "not a JSON object"},
      {"42", "not a JSON object"},
      {" ", "parse error"},
      {"{", "parse error"},
      {"{'flowVar01':'a'}", "parse error"},
      {"{} {}", "parse error"},
      {R"({"flowVar01":1})", "value of \"flowVar01\" is not a string"},
      {R"({"flowvar02":true})", "value of \"flowvar02\" is not a string"},
      {R"({"FlowVar03":["a"]})", "value of \"FlowVar03\" is not a string"},
      {R"({"flowVar04":{"a":"b"}})", "value of \"flowVar04\" is not a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto vars = bindFlowVars(c.text);
    ASSERT_FALSE(vars.ok());
    EXPECT_THAT(vars.error().message(), StartsWith("invalid --var: "));
    EXPECT_THAT(vars.error().message(), HasSubstr(c.detail));
    EXPECT_THAT(vars.error().message(), Not(HasSubstr("json.exception")));
  }
}

// ---- finding and parsing templates ----

TEST(GetMatchingFiles, KeepsExactExtensionInWalkOrder) {
  Scratch s;
  s.Write("t/B.tmpl", "");
  s.Write("t/a.tmpl", "");
  s.Write("t/c.TMPL", "");
  s.Write("t/d.tmpl.bak", "");
  s.Write("t/sub/x.yaml.tmpl", "");
  s.Write("t/sub2.tmpl/y.tmpl", "");  // a directory is never a match itself
  ASSERT_EQ(::symlink("a.tmpl", (s.path() + "/t/link.tmpl").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (s.path() + "/t/linkdir").c_str()), 0);  // not descended

  for (const std::string& root : {s.path() + "/t", s.path() + "/t/", s.path() + "/./t"}) {
    SCOPED_TRACE(root);
    auto files = getMatchingFiles(root, ".tmpl");
    ASSERT_TRUE(files.ok()) << files.error().message();
    const std::string t = s.path() + "/t/";
    // Byte order puts capitals first, so B (0x42) precedes a (0x61). link.tmpl is listed as the
    // link itself, while linkdir adds no second path to sub/x.yaml.tmpl.
    EXPECT_THAT(*files, ElementsAre(t + "B.tmpl", t + "a.tmpl", t + "link.tmpl",
                                    t + "sub/x.yaml.tmpl", t + "sub2.tmpl/y.tmpl"));
  }

  auto missing = getMatchingFiles(s.path() + "/nosuch", ".tmpl");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "lstat " + s.path() + "/nosuch: no such file or directory");
}

TEST(GetTemplates, NamesTemplatesAfterTheirPathsAndStopsAtTheFirstFaultyOne) {
  Scratch s;
  s.Write("t/a.yaml.tmpl", "a={{.FlowVar01}}");
  s.Write("t/b.tmpl", "b");
  s.Write("t/notes.txt", "{{ not a template");
  auto templates = getTemplates(s.path() + "/t");
  ASSERT_TRUE(templates.ok()) << templates.error().message();
  ASSERT_EQ(templates->size(), 2u);
  EXPECT_EQ((*templates)[0].name, s.path() + "/t/a.yaml");
  EXPECT_EQ((*templates)[1].name, s.path() + "/t/b");

  // The earlier two files still parse, yet the call as a whole fails. The 2 in the message is the
  // line of `{{if}}`, which lacks a condition.
  s.Write("t/c.tmpl", "line1\n{{if}}\n");
  auto broken = getTemplates(s.path() + "/t");
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error().message(), StartsWith("template: " + s.path() + "/t/c:2: "));

  // A root that is a file is walked as a single entry; this one has another extension, so its
  // malformed text is not parsed.
  auto none = getTemplates(s.path() + "/t/notes.txt");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// ---- rendering ----

TEST(PlaceInside, NeverLeavesTheRoot) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Covers names that clean to nothing, climbs from the front and from the middle, and absolute
  // paths; "..x" is an ordinary name that merely begins with two dots.
  const Case cases[] = {
      {"flows", "/r/flows"},
      {"flows/", "/r/flows"},
      {"./flows/jobs", "/r/flows/jobs"},
      {"", "/r"},
      {".", "/r"},
      {"..", "/r"},
      {"../..", "/r"},
      {"../x/y", "/r/x/y"},
      {"a/../../b", "/r/b"},
      {"/abs/x", "/r/abs/x"},
      {"/", "/r"},
      {"/../x", "/r/x"},
      {"..x/y", "/r/..x/y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(placeInside("/r", c.path), c.want) << c.path;
  }
}

class Render : public testing::Test {
 protected:
  // The umask belongs to the whole process, so TearDown restores it. 027 turns 0666 into 0640 and
  // 0755 into 0750, the modes expected below.
  void SetUp() override { old_mask_ = ::umask(027); }
  void TearDown() override { ::umask(old_mask_); }
  mode_t old_mask_ = 0;
  Scratch src_;
  Scratch out_;
};

TEST_F(Render, WritesEachTemplateBesideTheOthersWithPlainModes) {
  src_.Write("flows/jobs/a.yaml.tmpl", "name: {{.FlowVar01}}\nx: {{.FlowVar10}}|\n");
  src_.Write("flows/b.tmpl", "{{.FlowVar02}}");
  // The source is made executable, yet b must come out as 0640, which shows that its mode is not
  // copied.
  ASSERT_EQ(::chmod((src_.path() + "/flows/b.tmpl").c_str(), 0755), 0);
  auto templates = getTemplates(src_.path() + "/flows");
  ASSERT_TRUE(templates.ok()) << templates.error().message();
  FlowVars vars;
  vars.FlowVar01 = "<nightly & co>";
  vars.FlowVar02 = "two";

  ASSERT_TRUE(renderTemplates(*templates, vars, out_.path()).ok());
  const std::string work = src_.path() + "/flows";  // the rendering mirrors its place
  EXPECT_EQ(out_.Read(work + "/jobs/a.yaml"), "name: <nightly & co>\nx: |\n");
  EXPECT_EQ(out_.Read(work + "/b"), "two");
  struct stat st {};
  ASSERT_EQ(::stat((out_.path() + work + "/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((out_.path() + work + "/jobs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
}

TEST_F(Render, StopsAtAnUnknownFieldAndAtALinkInTheWay) {
  src_.Write("t/a.tmpl", "{{.FlowVar11}}");
  auto unknown = getTemplates(src_.path() + "/t");
  // An unknown field still parses; it is detected when the template runs against the record.
  ASSERT_TRUE(unknown.ok());
  Status rendered = renderTemplates(*unknown, FlowVars{}, out_.path());
  ASSERT_FALSE(rendered.ok());
  EXPECT_THAT(rendered.error().message(), HasSubstr("FlowVar11"));
  EXPECT_THAT(rendered.error().message(), HasSubstr("project.FlowVars"));

  src_.Write("u/a.tmpl", "new");
  const std::string victim = src_.Write("victim", "old");
  const std::string place = out_.path() + src_.path() + "/u/a";
  std::filesystem::create_directories(out_.path() + src_.path() + "/u");
  ASSERT_EQ(::symlink(victim.c_str(), place.c_str()), 0);
  auto linked = getTemplates(src_.path() + "/u");
  ASSERT_TRUE(linked.ok());
  EXPECT_FALSE(renderTemplates(*linked, FlowVars{}, out_.path()).ok());
  // The link's target must keep its text: a followed link would have left "new" here.
  EXPECT_EQ(src_.Read("victim"), "old");
}

}  // namespace
}  // namespace cmd::project
