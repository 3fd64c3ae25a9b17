// The steps of `project import-template`: finding and parsing the template
// files, binding the variables, and rendering into a directory of the run's
// own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/template/template.h"

namespace cmd::project {

// The variables every template sees as its data, under the JSON keys
// "flowVar01" to "flowVar10". A field that is not bound is empty.
struct FlowVars {
  std::string FlowVar01;
  std::string FlowVar02;
  std::string FlowVar03;
  std::string FlowVar04;
  std::string FlowVar05;
  std::string FlowVar06;
  std::string FlowVar07;
  std::string FlowVar08;
  std::string FlowVar09;
  std::string FlowVar10;
};

// Binds the `--var` text: each key of the one JSON object goes to the field
// whose JSON key equals it, or failing that equals it without regard to
// letter case; keys are applied in the order given, so a later one wins.
// Other keys are ignored, and null leaves a field as it is. The empty text
// binds nothing. Fails with "invalid --var: ..." for text that is not one
// JSON object and for a known key whose value is not a text or null.
platform::Result<FlowVars> bindFlowVars(std::string_view text);

// The record handed to each template: type "project.FlowVars", fields
// FlowVar01 to FlowVar10.
platform::tmpl::Value flowVarsValue(const FlowVars& vars);

// The paths below `dir` (and `dir` itself) that are not directories and
// whose extension equals `pattern` exactly, in walk order: depth-first, names
// in ascending byte order, symbolic links not followed into, paths joined
// and cleaned. Fails with the first error of the walk.
platform::Result<std::vector<std::string>> getMatchingFiles(const std::string& dir,
                                                            const std::string& pattern);

// A template file: its path and its template name, the path less ".tmpl".
struct TemplateFile {
  std::string path;
  std::string name;
};

// Reads and parses every ".tmpl" file below `dir`, each into a set of its
// own named after its path less ".tmpl", in walk order, and returns those
// that parse. A ".tmpl" that is not a regular file (a FIFO, socket or
// device) is skipped with a warning naming it, never opened in a way that
// could block. Fails with the first error of the walk, of reading, or of
// parsing, and for a file over 16 MiB, so that one faulty file stops
// everything before anything is rendered. The parsed templates are dropped:
// parsing takes many times a file's size in memory, so renderTemplates
// parses each again and holds one at a time.
platform::Result<std::vector<TemplateFile>> getTemplates(const std::string& dir);

// Where a path named relative to the system temporary directory lands inside
// `root`: an absolute path below `root` as a whole, a relative one with its
// leading ".." elements dropped, "." as `root` itself. The result never
// leaves `root`.
std::string placeInside(const std::string& root, std::string_view path);

// Parses and renders each template with `vars` into placeInside(root, template name),
// making missing directories with mode 0755 and the files with mode 0666
// (both less the umask); a symbolic link at a file's place is not followed.
// Fails with the first error of the file system or of the engine, which
// also ends a template whose output passes 256 MiB.
platform::Status renderTemplates(const std::vector<TemplateFile>& templates, const FlowVars& vars,
                                 const std::string& root);

}  // namespace cmd::project
