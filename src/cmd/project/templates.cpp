/*
 * Turns a directory of template files and a JSON text of variables into rendered files under one
 * root. getTemplates walks the directory and parses each match as a check, keeping just paths and
 * names; renderTemplates later takes that list, parses each file afresh and streams its output to
 * the place placeInside picks. bindFlowVars fills the variables through an event-driven JSON
 * reader, and flowVarsValue turns them into the record the templates read. One table of field
 * slots serves both, so the accepted keys and the visible fields stay in step.
 */
#include "cmd/project/templates.h"

#include <array>
#include <cstddef>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "platform/base/ascii.h"
#include "platform/fs/fs.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"
#include "platform/zip/walk.h"

namespace cmd::project {

using platform::Error;
using platform::Result;
using platform::Status;

namespace {

constexpr std::string_view kTemplateExt = ".tmpl";
// Rendered output is written in pieces of about this size.
constexpr size_t kWriteChunk = 64 * 1024;
// Bounds on one template: the size of its file (which also bounds the memory
// that parsing it takes) and the size of its rendered output.
constexpr size_t kMaxTemplateBytes = size_t{16} << 20;
constexpr int64_t kMaxRenderedBytes = int64_t{256} << 20;

struct FieldSlot {
  std::string_view field;  // the record's field name
  std::string_view key;    // its JSON key
  std::string FlowVars::*member;
};

// The count has to match the rows: with a larger count the leftover slots would hold an empty key
// and a null member pointer, which flowVarsValue would dereference. Row order is also the order of
// the record's fields.
constexpr std::array<FieldSlot, 10> kFields{{
    {"FlowVar01", "flowVar01", &FlowVars::FlowVar01},
    {"FlowVar02", "flowVar02", &FlowVars::FlowVar02},
    {"FlowVar03", "flowVar03", &FlowVars::FlowVar03},
    {"FlowVar04", "flowVar04", &FlowVars::FlowVar04},
    {"FlowVar05", "flowVar05", &FlowVars::FlowVar05},
    {"FlowVar06", "flowVar06", &FlowVars::FlowVar06},
    {"FlowVar07", "flowVar07", &FlowVars::FlowVar07},
    {"FlowVar08", "flowVar08", &FlowVars::FlowVar08},
    {"FlowVar09", "flowVar09", &FlowVars::FlowVar09},
    {"FlowVar10", "flowVar10", &FlowVars::FlowVar10},
}};

// The field a JSON key binds to: its exact JSON key, else one that differs
// only in letter case (the keys differ in digits, so at most one matches).
const FieldSlot* findField(std::string_view key) {
  for (const FieldSlot& slot : kFields) {
    if (slot.key == key) return &slot;
  }
  for (const FieldSlot& slot : kFields) {
    if (platform::ascii::EqualFold(slot.key, key)) return &slot;
  }
  return nullptr;
}

// Walks the parser's events in document order so that a later key wins over
// an earlier one for the same field, whatever their letter case.
class VarsReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit VarsReader(FlowVars& vars) : vars_(vars) {}
  const std::string& error() const { return error_; }

  bool null() override { return scalar(Scalar::Null); }
  bool boolean(bool) override { return scalar(Scalar::Other); }
  bool number_integer(number_integer_t) override { return scalar(Scalar::Other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Scalar::Other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Scalar::Other); }
  bool string(string_t& val) override { return scalar(Scalar::Text, &val); }
  bool binary(binary_t&) override { return scalar(Scalar::Other); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      depth_ = 1;
      return true;
    }
    return nested();
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("not a JSON object");
    return nested();
  }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool key(string_t& val) override {
    // Depth 1 is the top-level object; keys inside a nested value are ignored. An unknown key
    // stores null in pending_, which lets its value pass unread, whatever its shape.
    if (depth_ == 1) {
      pending_ = findField(val);
      pending_key_ = val;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string text = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!text.empty() && text.front() == '[') {
      size_t close = text.find("] ");
      if (close != std::string::npos) text.erase(0, close + 2);
    }
    return fail(text);
  }

 private:
  enum class Scalar { Null, Text, Other };

  // A value that is not an object or array; `text` is set for a string.
  bool scalar(Scalar kind, std::string* text = nullptr) {
    if (depth_ == 0) return fail("not a JSON object");
    // Depth above 1 is reached just through an ignored key, so what is in there is skipped: for
    // {"o":{"k":[1,null]}} the 1 and the null arrive at depth 3.
    if (depth_ > 1 || pending_ == nullptr) return true;
    const FieldSlot* slot = std::exchange(pending_, nullptr);
    switch (kind) {
      case Scalar::Null:
        return true;
      case Scalar::Text:
        // Overwrites an earlier binding: {"flowVar01":"a","FlowVar01":"b"} stores a, then b in the
        // same member.
        vars_.*(slot->member) = std::move(*text);
        return true;
      case Scalar::Other:
        break;
    }
    return wrongType();
  }
  bool nested() {
    // A known key needs a text, so an object or array as its value ends the parse; under an
    // unknown key it is entered, and leave counts the depth back down.
    if (depth_ == 1 && pending_ != nullptr) return wrongType();
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  bool wrongType() { return fail("value of \"" + pending_key_ + "\" is not a string"); }
  bool fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    return false;
  }

  FlowVars& vars_;
  // 0 before the document, 1 inside its object, higher in nested values.
  int depth_ = 0;
  // Slot waiting for the value of the latest top-level key; null if that key is unknown or its
  // value was taken.
  const FieldSlot* pending_ = nullptr;
  std::string pending_key_;
  std::string error_;
};

// ReadAll and WriteAll name no path ("read: <reason>"); the walk's errors
// do, so these should too.
Error withPath(const Error& error, std::string_view op, const std::string& path) {
  const std::string& text = error.message();
  const std::string head = std::string(op) + ": ";
  // Searching backwards from position 0 is a prefix test: with op "write", "write: disk full"
  // becomes "write /out/a: disk full", and a message without that prefix is returned unchanged.
  if (text.rfind(head, 0) == 0) {
    return Error(std::string(op) + " " + path + ": " + text.substr(head.size()));
  }
  return error;
}

// Streams one template's output into outPath through a buffer. Missing parent directories are made
// first, since the create would fail without them.
Status renderOne(const platform::tmpl::Template& tmpl, const platform::tmpl::Value& data,
                 const std::string& outPath) {
  if (Status made = platform::fs::MakeDirs(platform::fs::Dir(outPath), 0755); !made) return made;
  auto file = platform::fs::CreateNoFollow(outPath, 0666);
  if (!file) return file.error();
  std::string pending;
  auto sink = [&](std::string_view piece) -> Status {
    // Pieces are kept whole, so a write can exceed the chunk size: 60 KiB pending plus a 10 KiB
    // piece goes out as 70 KiB.
    pending.append(piece);
    if (pending.size() < kWriteChunk) return platform::Ok();
    Status written = platform::fs::WriteAll(file->get(), pending);
    // Cleared before the check, so bytes of a failed write are not sent again by the final flush.
    pending.clear();
    if (!written) return withPath(written.error(), "write", outPath);
    return platform::Ok();
  };
  platform::tmpl::ExecLimits limits;
  limits.max_output_bytes = kMaxRenderedBytes;
  Status executed = tmpl.Execute(data, sink, limits);
  // What was produced before a failure is still written, as a partial file.
  Status flushed = platform::fs::WriteAll(file->get(), pending);
  if (!executed) return executed;
  if (!flushed) return withPath(flushed.error(), "write", outPath);
  platform::log::Debug("template file rendered: " + outPath);
  return platform::Ok();
}

// Reads and parses one template file; nothing when it is not a regular file
// (skipped with a warning).
Result<std::optional<platform::tmpl::Template>> parseTemplate(const TemplateFile& file) {
  const std::string& path = file.path;
  mode_t kind = 0;
  auto opened = platform::fs::OpenFileOrDir(path, &kind);
  if (!opened) return opened.error();
  if (!*opened) {
    platform::log::Warning("skipped " + path + ": a " + std::string(platform::fs::KindName(kind)) +
                           ", not a regular file");
    return std::optional<platform::tmpl::Template>();
  }
  auto text = platform::fs::ReadAll((*opened)->fd.get(), kMaxTemplateBytes);
  if (!text) return withPath(text.error(), "read", path);
  // Exactly 16 MiB passes; one byte more is refused before the parser sees it.
  if (text->size() > kMaxTemplateBytes) {
    return Error("template file " + path + " is larger than 16 MiB");
  }
  auto parsed = platform::tmpl::Parse(file.name, *text);
  if (!parsed) return parsed.error();
  return std::optional<platform::tmpl::Template>(std::move(parsed).value());
}

}  // namespace

Result<FlowVars> bindFlowVars(std::string_view text) {
  FlowVars vars;
  // The parser would reject empty text as a syntax error, so it is answered here.
  if (text.empty()) return vars;
  VarsReader reader(vars);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text, &reader);
  } catch (const std::exception& e) {
    return Error(std::string("invalid --var: ") + e.what());
  }
  if (!parsed) {
    return Error("invalid --var: " +
                 (reader.error().empty() ? "not a JSON object" : reader.error()));
  }
  return vars;
}

platform::tmpl::Value flowVarsValue(const FlowVars& vars) {
  std::vector<platform::tmpl::Value::Field> fields;
  fields.reserve(kFields.size());
  for (const FieldSlot& slot : kFields) {
    fields.push_back({std::string(slot.field), platform::tmpl::Value(vars.*(slot.member))});
  }
  return platform::tmpl::Value::MakeRecord("project.FlowVars", std::move(fields));
}

Result<std::vector<std::string>> getMatchingFiles(const std::string& dir,
                                                  const std::string& pattern) {
  std::vector<std::string> matches;
  // The callback never returns an error, so a failure comes from the walk itself, and the paths
  // gathered so far are dropped.
  Status walked = platform::zip::Walk(
      dir, [&](const std::string& path, const platform::zip::FileInfo& info) -> Status {
        if (!info.IsDir() && platform::fs::Ext(path) == pattern) matches.push_back(path);
        return platform::Ok();
      });
  if (!walked) return walked.error();
  return matches;
}

Result<std::vector<TemplateFile>> getTemplates(const std::string& dir) {
  auto paths = getMatchingFiles(dir, std::string(kTemplateExt));
  if (!paths) return paths.error();
  std::vector<TemplateFile> templates;
  templates.reserve(paths->size());
  for (const std::string& path : *paths) {
    platform::log::Debug("processing template file: " + path);
    // The extension match guarantees the suffix, so the subtraction cannot wrap: "t/a.yaml.tmpl"
    // gives the name "t/a.yaml".
    TemplateFile file{path, path.substr(0, path.size() - kTemplateExt.size())};
    auto parsed = parseTemplate(file);
    if (!parsed) return parsed.error();
    if (*parsed) templates.push_back(std::move(file));
  }
  return templates;
}

std::string placeInside(const std::string& root, std::string_view path) {
  std::string_view rest;
  // Cleaning resolves inner ".." elements first and leaves the rest at the front of a relative
  // path: "a/../../b" becomes "../b" and then "b". `rest` is a view into `clean`, so `clean` has
  // to live until the join.
  const std::string clean = platform::fs::Clean(path);
  rest = clean;
  // Whole elements are dropped, so "..x/y" keeps its name, and a final ".." without a slash takes
  // two characters instead of three.
  if (!platform::fs::IsAbs(rest)) {
    while (rest == ".." || rest.starts_with("../")) rest.remove_prefix(rest.size() == 2 ? 2 : 3);
    if (rest == ".") rest = {};
  }
  return platform::fs::Join(root, rest);
}

Status renderTemplates(const std::vector<TemplateFile>& templates, const FlowVars& vars,
                       const std::string& root) {
  const platform::tmpl::Value data = flowVarsValue(vars);
  for (const TemplateFile& file : templates) {
    // The file can have changed since getTemplates read it, so a read or parse error, or a skip,
    // can still happen here; files rendered earlier stay in place.
    auto parsed = parseTemplate(file);
    if (!parsed) return parsed.error();
    if (!*parsed) continue;
    if (Status rendered = renderOne(**parsed, data, placeInside(root, file.name)); !rendered) {
      return rendered;
    }
  }
  return platform::Ok();
}

}  // namespace cmd::project
