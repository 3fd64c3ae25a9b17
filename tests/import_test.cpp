// End-to-end tests of `vedorez project import` and `project import-template`
// against a loopback service: the archive the service receives (names,
// contents, modes), the lines printed, the error texts, the exit status and
// what is left in the temporary directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>

#include "tests/support/loopback.h"
#include "tests/support/token.h"
#include "tests/support/zip_read.h"

namespace {

namespace fsys = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::Not;
using testsupport::CliEnv;
using testsupport::LoopbackServer;
using testsupport::Names;
using testsupport::ReadZip;
using testsupport::RunResult;
using testsupport::ZipEntry;

// Served by the token endpoint of the fixture. The tests that run at debug level search stderr for
// this value and for kSecret, so both must stay distinctive enough never to turn up in a trace by
// chance.
const char kToken[] = "tok-5d2e8a4f17";
const char kSecret[] = "s3cr3t-value";

// Creates missing parent directories first, so a test can name a nested path directly. The mode is
// set by chmod() after writing, because the mode of a newly created file is cut down by the umask
// while chmod() applies it exactly.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  fsys::create_directories(fsys::path(path).parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
  // the file closed before its mode changes.
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// Binary mode and a stream buffer copy keep NUL and 0xff bytes intact. A file that cannot be
// opened reads as an empty string, so comparing with non-empty content also proves that the file
// exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Every path below `root`, relative to it, sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> names;
  // With an error code the iterator does not throw: a root that cannot be opened gives an empty
  // list.
  std::error_code ec;
  for (auto it = fsys::recursive_directory_iterator(root, ec);
       it != fsys::recursive_directory_iterator(); it.increment(ec)) {
    names.push_back(fsys::relative(it->path(), root).string());
  }
  // Directory order is unspecified; sorting lets two listings be compared with == and with
  // ElementsAre.
  std::sort(names.begin(), names.end());
  return names;
}

// umask() can only be read by replacing it, so the mask is set to 0 and put back at once. It
// belongs to the whole process, not to the calling thread.
mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// What one upload request carried.
struct Upload {
  std::string target;
  // One entry for each part received, so an unexpected extra part, or a second "files" part, makes
  // ElementsAre("files") fail.
  std::vector<std::string> fields;  // the form's part names
  std::string filename;             // of the "files" part
  std::string content;
};

// A service at <server>/api with a token endpoint; every upload is kept
// and answered with `upload_status_`.
class ImportCli : public testing::Test {
 protected:
  // Only registers the handlers. A test calls Serve() before its first run, since that starts the
  // server and writes the config the command reads.
  void SetUp() override {
    testsupport::AddTokenEndpoint(api_, testsupport::TokenGrant().Token(kToken));
    api_.Put("/api/projects/(.*)/upload",
             [this](const httplib::Request& req, httplib::Response& res) {
               Upload upload;
               upload.target = req.target;
               for (const auto& [name, file] : req.files) {
                 upload.fields.push_back(name);
                 if (name == "files") {
                   upload.filename = file.filename;
                   upload.content = file.content;
                 }
               }
               // The handler runs on a server thread while the test reads through Uploads(), hence
               // the lock. The form is unpacked before it is taken, so only the append and the
               // status are covered.
               std::lock_guard<std::mutex> lock(mu_);
               uploads_.push_back(std::move(upload));
               // Set after the upload is stored, so a refused upload is still counted. Tests
               // change upload_status_ only between runs, when no request is being handled.
               res.status = upload_status_;
             });
  }

  // The server is started before its URLs are put into the config. Level "debug" is for tests that
  // look at the trace lines.
  void Serve(const std::string& level = "info") {
    api_.Start();
    env_.WriteStandardConfig(api_.url() + "/oauth", api_.url() + "/api", "test-client-0123456789",
                             kSecret, level);
  }

  RunResult Project(std::vector<std::string> args) const {
    args.insert(args.begin(), "project");
    return env_.Vedorez(args);
  }

  // Returns a copy made under the lock. Uploads()[0] therefore refers into a temporary: copy the
  // element, as the tests do, or use it within the same expression; a reference kept beyond that
  // would dangle.
  std::vector<Upload> Uploads() {
    std::lock_guard<std::mutex> lock(mu_);
    return uploads_;
  }

  std::string Work(const std::string& name) const { return env_.work() + "/" + name; }

  // A template directory below the working directory.
  void WriteTemplates(const std::string& dir) const {
    // FlowVar03 is not in kVars; the bar after it makes an empty result visible in the expected
    // text.
    WriteFile(Work(dir + "/jobs/a.yaml.tmpl"),
              "name: {{.FlowVar01}}\nlabel: {{.FlowVar02}}\nnone: {{.FlowVar03}}|\n");
    // The execute bits are there for ExpectRendered to show that they are not carried over.
    WriteFile(Work(dir + "/b.tmpl"), "{{.FlowVar10}}", 0755);
    // Near misses that must stay out of the archive: an upper-case suffix, a suffix that is not
    // last, and a text file whose unclosed braces would be a syntax error if it were parsed. The
    // empty directory must not get an entry either.
    WriteFile(Work(dir + "/c.TMPL"), "not a template");
    WriteFile(Work(dir + "/d.tmpl.orig"), "not a template");
    WriteFile(Work(dir + "/notes.txt"), "{{ not a template");
    fsys::create_directories(Work(dir + "/empty"));
  }

  // Checks the archive rendered from WriteTemplates with kVars.
  void ExpectRendered(const Upload& upload) const {
    std::vector<ZipEntry> entries = ReadZip(upload.content);
    // Guards the indexes below. A failed ASSERT returns from this helper only, so the calling test
    // goes on.
    ASSERT_THAT(Names(entries), ElementsAre("b", "jobs/", "jobs/a.yaml"));
    EXPECT_EQ(entries[0].content, "ten");
    // The ampersand and angle brackets arrive as given, without HTML escaping, and the unbound
    // FlowVar03 renders as nothing.
    EXPECT_EQ(entries[2].content, "name: nightly\nlabel: <x&y>\nnone: |\n");
    // Plain files whatever the template's mode: no execute bits.
    EXPECT_EQ(entries[0].mode, S_IFREG | (0666 & ~CurrentUmask()));
    // With a umask of 022 the file mode is 0666 & ~022 = 0644 and the directory mode stays 0755.
    // The mask is read in the test process, so the check relies on the command running under the
    // same one.
    EXPECT_EQ(entries[1].mode, S_IFDIR | (0755 & ~CurrentUmask()));
  }

  // The keys differ in case from the names in the templates: flowVar01 and FLOWVAR02 must still
  // bind to FlowVar01 and FlowVar02. The unknown key "other" must be ignored without an error.
  static constexpr const char* kVars =
      R"({"flowVar01":"nightly","FLOWVAR02":"<x&y>","FlowVar10":"ten","other":"z"})";

  LoopbackServer api_;
  CliEnv env_;
  // Guards uploads_.
  std::mutex mu_;
  std::vector<Upload> uploads_;
  int upload_status_ = 200;
};

// ---- project import ----

TEST_F(ImportCli, FileIsSentUnchanged) {
  Serve();
  // The explicit length 11 is 9 characters of text plus the NUL and 0xff; without it the string
  // would end at the NUL. Content that is no archive also shows that --file does not inspect what
  // it sends.
  WriteFile(Work("flows.bin"), std::string("not a zip\0\xff", 11));
  RunResult run = Project({"import", "p1", "--file", "flows.bin"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "imported to p1\n");
  ASSERT_EQ(Uploads().size(), 1u);
  const Upload upload = Uploads()[0];
  EXPECT_EQ(upload.target, "/api/projects/p1/upload");
  EXPECT_THAT(upload.fields, ElementsAre("files"));
  EXPECT_EQ(upload.filename, "flows.bin");
  EXPECT_EQ(upload.content, std::string("not a zip\0\xff", 11));
  EXPECT_EQ(ReadFile(Work("flows.bin")), std::string("not a zip\0\xff", 11));

  RunResult missing = Project({"import", "p1", "-f", "nosuch.zip"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_THAT(missing.err, HasSubstr("nosuch.zip"));
  // Still the one upload of the first run: a missing file fails before anything is sent.
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

TEST_F(ImportCli, DirectoryIsPackedIntoATemporaryArchive) {
  Serve("debug");
  WriteFile(Work("flows/a.yaml"), "a: 1\n");
  WriteFile(Work("flows/sub/run.sh"), "#!/bin/sh\n", 0755);
  // Packing a directory keeps empty ones as entries, unlike the template import, which drops them.
  fsys::create_directories(Work("flows/empty"));

  // The trailing slash must not leave the archive name without its middle part: "flows/" still
  // gives nimb-flows-.
  RunResult run = Project({"import", "p1", "-d", "flows/"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "imported to p1\n");
  ASSERT_EQ(Uploads().size(), 1u);
  const Upload upload = Uploads()[0];
  EXPECT_EQ(upload.target, "/api/projects/p1/upload");
  EXPECT_THAT(upload.filename, MatchesRegex("nimb-flows-[0-9]{9}\\.zip"));
  std::vector<ZipEntry> entries = ReadZip(upload.content);
  ASSERT_THAT(Names(entries), ElementsAre("a.yaml", "empty/", "sub/", "sub/run.sh"));
  EXPECT_EQ(entries[0].content, "a: 1\n");
  EXPECT_EQ(entries[3].content, "#!/bin/sh\n");
  // The mask removes the file type bits. Here the source file's own permissions are kept, execute
  // bits included.
  EXPECT_EQ(entries[3].mode & 0777, 0755u);
  EXPECT_THAT(run.err,
              HasSubstr("temporary zip file created: " + env_.tmp() + "/" + upload.filename));
  EXPECT_THAT(run.err, Not(HasSubstr(kToken)));
  EXPECT_THAT(run.err, Not(HasSubstr(kSecret)));
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

TEST_F(ImportCli, ImportFailuresSendNothingAndLeaveNothing) {
  Serve();
  WriteFile(Work("x.zip"), "PK");
  fsys::create_directories(Work("d"));
  const std::string kOne = "Error: must specify ONE project name\n";
  const std::string kFlags = "Error: invalid flags, must provide either '--file' or '--dir' flag\n";
  // Expected for neither flag and for both together; flags given with empty values count as not
  // given.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"import", "-f", "x.zip"}, kOne},
      {{"import", "a", "b", "-f", "x.zip"}, kOne},
      {{"import", "p1"}, kFlags},
      {{"import", "p1", "-f", "", "-d", ""}, kFlags},
      {{"import", "p1", "-f", "x.zip", "-d", "d"}, kFlags},
      {{"import", "p1", "-d", "nosuch"}, "Error: lstat nosuch: no such file or directory\n"},
  };
  for (const auto& [args, error] : cases) {
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(error)) << testing::PrintToString(args);
    EXPECT_THAT(run.err, HasSubstr("Usage:\n  vedorez project import [flags]\n"));
  }
  EXPECT_THAT(Uploads(), IsEmpty());

  upload_status_ = 500;
  RunResult refused = Project({"import", "p1", "-d", "d"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              HasSubstr("Error: PUT returns non 200 status: 500 Internal Server Error\n"));
  // One upload in all: the cases above sent none, and the PUT answered with 500 is not repeated.
  EXPECT_EQ(Uploads().size(), 1u);
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

// ---- project import-template ----

TEST_F(ImportCli, TemplatesAreRenderedPackedAndSent) {
  Serve("debug");
  WriteTemplates("tpl");
  // Compared after the run to show that nothing is rendered next to the templates.
  const std::vector<std::string> before = Tree(Work("tpl"));

  RunResult run = Project({"import-template", "p1", "--dir", "tpl", "--var", kVars});
  EXPECT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(Uploads().size(), 1u);
  const Upload upload = Uploads()[0];
  EXPECT_EQ(upload.target, "/api/projects/p1/upload");
  EXPECT_THAT(upload.fields, ElementsAre("files"));
  EXPECT_THAT(upload.filename, MatchesRegex("nimb-tpl-[0-9]{9}\\.zip"));
  // The line printed names the temporary archive by its full path, although the file is gone once
  // the command ends, as the TmpLeft check shows.
  EXPECT_EQ(run.out, env_.tmp() + "/" + upload.filename + " imported to p1\n");
  ExpectRendered(upload);

  // The braces must deduce a single element type, so the plain literals are wrapped in std::string
  // to match the concatenated ones.
  for (const std::string& trace :
       {"temporary dir: " + env_.tmp(), std::string("processing template file: tpl/b.tmpl"),
        std::string("processing template file: tpl/jobs/a.yaml.tmpl"),
        std::string("template file rendered: "),
        "temporary zip file created: " + env_.tmp() + "/" + upload.filename}) {
    EXPECT_THAT(run.err, HasSubstr(trace));
  }
  EXPECT_THAT(run.err, Not(HasSubstr(kToken)));
  EXPECT_THAT(run.err, Not(HasSubstr(kSecret)));
  EXPECT_EQ(Tree(Work("tpl")), before);
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

// The rendering never lands where the work directory's name points in the
// temporary directory itself: files found there are neither sent nor touched.
TEST_F(ImportCli, TemplateImportSendsOnlyWhatItRendered) {
  Serve();
  WriteTemplates("tpl");
  WriteFile(env_.tmp() + "/tpl/stale.yaml", "from an earlier run");
  // Has the same name as a rendered file. Had the run worked in this directory, either the archive
  // would hold this text instead of "ten" or the file would be overwritten.
  WriteFile(env_.tmp() + "/tpl/b", "someone else's");

  RunResult relative = Project({"import-template", "p1", "-d", "tpl", "-v", kVars});
  EXPECT_EQ(relative.status, 0) << relative.err;
  RunResult absolute = Project({"import-template", "p1", "-d", Work("tpl"), "-v", kVars});
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  ASSERT_EQ(Uploads().size(), 2u);
  ExpectRendered(Uploads()[0]);
  // An absolute template directory gives the same entry names as a relative one; no part of its
  // path leaks into the archive.
  ExpectRendered(Uploads()[1]);
  EXPECT_THAT(Uploads()[1].filename, MatchesRegex("nimb-tpl-[0-9]{9}\\.zip"));

  EXPECT_EQ(ReadFile(env_.tmp() + "/tpl/stale.yaml"), "from an earlier run");
  EXPECT_EQ(ReadFile(env_.tmp() + "/tpl/b"), "someone else's");
  EXPECT_THAT(Tree(env_.tmp() + "/tpl"), ElementsAre("b", "stale.yaml"));
  // Only the planted directory remains, so both runs removed their own.
  EXPECT_THAT(env_.TmpLeft(), ElementsAre("tpl"));
}

// "." and leading ".." would put the work directory at the temporary
// directory itself or outside it; both are mapped inside the run's own
// directory and give the usual entries.
TEST_F(ImportCli, TemplateDirsThatLeadOutStayInside) {
  Serve();
  WriteTemplates("tpl");
  // Lies at the top of the working directory, so only the "." run picks it up.
  WriteFile(Work("top.tmpl"), "top {{.FlowVar01}}");
  const std::string workBase = fsys::path(env_.work()).filename().string();
  const std::vector<std::string> workBefore = Tree(env_.work());

  // Relative to TMPDIR, this is the template directory itself.
  const std::string outward = "tpl/../../" + workBase + "/tpl";
  RunResult out = Project({"import-template", "p1", "-d", outward, "-v", kVars});
  EXPECT_EQ(out.status, 0) << out.err;
  RunResult dot = Project({"import-template", "p2", "-d", ".", "-v", kVars});
  EXPECT_EQ(dot.status, 0) << dot.err;

  ASSERT_EQ(Uploads().size(), 2u);
  EXPECT_THAT(Uploads()[0].filename, MatchesRegex("nimb-tpl-[0-9]{9}\\.zip"));
  ExpectRendered(Uploads()[0]);
  // For "." the archive is named after the last component of TMPDIR, not of the working directory.
  // Its dots are escaped below because the name becomes part of a regular expression.
  const std::string tmpBase = fsys::path(env_.tmp()).filename().string();
  EXPECT_THAT(Uploads()[1].filename,
              MatchesRegex("nimb-" + std::regex_replace(tmpBase, std::regex("[.]"), "\\.") +
                           "-[0-9]{9}\\.zip"));
  // Only the rendered templates: nothing of TMPDIR (the token cache, the
  // archive being written) is packed.
  EXPECT_THAT(Names(ReadZip(Uploads()[1].content)),
              ElementsAre("top", "tpl/", "tpl/b", "tpl/jobs/", "tpl/jobs/a.yaml"));
  EXPECT_EQ(Tree(env_.work()), workBefore);
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

TEST_F(ImportCli, TemplateFailuresSendNothingAndLeaveNothing) {
  Serve("debug");
  WriteTemplates("tpl");
  WriteFile(Work("plain/notes.txt"), "no templates here");
  // Valid, and sorts before the broken b.tmpl: a command that rendered while it parsed would
  // already have rendered this one when b.tmpl failed.
  WriteFile(Work("bad/a.tmpl"), "fine {{.FlowVar01}}");
  WriteFile(Work("bad/b.tmpl"), "line one\n{{if .FlowVar01}}never closed\n");
  // FlowVar10 in tpl is accepted while FlowVar11 must be refused by name, which pins the upper end
  // of the variable names.
  WriteFile(Work("eleven/a.tmpl"), "{{.FlowVar01}} {{.FlowVar11}}");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each error is matched as a substring, so where the rest of the message is parser detail only
  // its fixed start is given.
  const std::vector<Case> cases = {
      {{"-d", "tpl", "-v", "{}"}, "Error: must specify ONE project name\n"},
      {{"a", "b", "-d", "tpl", "-v", "{}"}, "Error: must specify ONE project name\n"},
      {{"p1", "-d", "nosuch", "-v", "{}"}, "Error: lstat nosuch: no such file or directory\n"},
      {{"p1", "-d", "", "-v", "{}"}, "no such file or directory\n"},
      {{"p1", "-d", "plain", "-v", "{}"}, "Error: no template files found in plain\n"},
      {{"p1", "-d", "bad", "-v", "{}"}, "Error: template: bad/b:"},
      {{"p1", "-d", "eleven", "-v", "{}"}, "FlowVar11"},
      {{"p1", "-d", "tpl", "-v", "[\"a\"]"}, "Error: invalid --var: not a JSON object\n"},
      {{"p1", "-d", "tpl", "-v", "{\"flowVar01\":"}, "Error: invalid --var: "},
      {{"p1", "-d", "tpl", "-v", R"({"FlowVar02":7})"},
       "Error: invalid --var: value of \"FlowVar02\" is not a string\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "import-template");
    RunResult run = Project(args);
    EXPECT_EQ(run.status, 1) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr(c.error)) << testing::PrintToString(c.args);
    EXPECT_THAT(run.err, HasSubstr("Usage:\n  vedorez project import-template [flags]\n"));
    // Every template is parsed and every variable checked before any is rendered.
    EXPECT_THAT(run.err, Not(HasSubstr("template file rendered: ")));
    EXPECT_THAT(env_.TmpLeft(), IsEmpty()) << testing::PrintToString(c.args);
  }
  EXPECT_THAT(Uploads(), IsEmpty());

  // An empty --var binds nothing; the service's refusal is the status error.
  upload_status_ = 500;
  RunResult refused = Project({"import-template", "p1", "-d", "tpl", "-v", ""});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err,
              HasSubstr("Error: PUT returns non 200 status: 500 Internal Server Error\n"));
  ASSERT_EQ(Uploads().size(), 1u);
  // Unbound variables do not drop a file: the same entries are sent as with kVars.
  EXPECT_THAT(Names(ReadZip(Uploads()[0].content)), ElementsAre("b", "jobs/", "jobs/a.yaml"));
  EXPECT_THAT(env_.TmpLeft(), IsEmpty());
}

}  // namespace
