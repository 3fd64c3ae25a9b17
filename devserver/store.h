// The devserver's state on disk, below one data directory:
//
//   tokens/<sha1 of token>           expiry and user of an issued token
//   projects/<user>/<project>/...    the content of each project
//   workspace/<user>/<project>/...   files uploaded into a user's workspace
//   runs/<run id>                    one flow run (JSON)
//   latest/<flow id>                 the ID of a flow's latest run
//   git.log                          accepted git requests, one JSON text a line
//   tmp/                             staging, emptied at start-up
//
// Every name taken from a request is checked with IsSafeName before it becomes
// a path element, so nothing is read or written outside the data directory.
//
// Safe for concurrent calls. A project's files are never written in place:
// an import builds the project's next content in a staging directory (the
// archive unpacked with no lock held, then the current files hard-linked and
// the unpacked ones moved over them) and exchanges it with the project's
// directory in one rename, so readers and a process killed at any point see
// the old content or the new, never a mix. Only the short steps that touch a
// project's directory (link, exchange, rename away) hold the store's lock;
// unpacking, zipping and removing old trees happen outside it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/outcome.h"
#include "platform/base/result.h"

namespace devserver {

class Store {
 public:
  // Creates the layout under `data_dir` (and the directory itself) as needed.
  static platform::Result<Store> Open(const std::string& data_dir);

  const std::string& root() const { return root_; }
  std::string TokensDir() const { return root_ + "/tokens"; }
  std::string RunsDir() const { return root_ + "/runs"; }
  std::string LatestDir() const { return root_ + "/latest"; }

  // The directory of an existing project, 400 for an unsafe name, 404 when
  // there is no such project.
  Outcome<std::string> ProjectDir(const std::string& user, const std::string& project) const;

  // The user's project names in ascending byte order.
  std::vector<std::string> Projects(const std::string& user) const;
  Outcome<Done> CreateProject(const std::string& user, const std::string& project);
  // Succeeds when there is no such project.
  Outcome<Done> DeleteProject(const std::string& user, const std::string& project);
  // Removes the project's content and keeps the project.
  Outcome<Done> ClearProject(const std::string& user, const std::string& project);

  // The project's content as a zip archive.
  Outcome<std::string> ExportProject(const std::string& user, const std::string& project) const;
  // Merges the content of a zip archive into the project; what the archive
  // holds replaces what is there under the same path, all at once. A bad
  // archive, or one whose files unpack to more than `max_unzipped` bytes in
  // all, changes nothing (400, with a reason of at most 123 bytes).
  Outcome<Done> ImportArchive(const std::string& user, const std::string& project,
                              std::string_view archive, int64_t max_unzipped);

  // Stores one file in the user's workspace for an existing project.
  Outcome<Done> UploadToWorkspace(const std::string& user, const std::string& project,
                                  const std::string& file, std::string_view content);

  // Appends an accepted git request to git.log.
  Outcome<Done> RecordGit(const std::string& user, const std::string& project,
                          const std::string& command,
                          const std::map<std::string, std::string>& params);

 private:
  explicit Store(std::string root) : root_(std::move(root)), mu_(std::make_unique<std::mutex>()) {}
  std::string UserDir(const std::string& user) const { return root_ + "/projects/" + user; }
  std::string root_;
  // Held only for the short steps that change or copy a project's directory.
  std::unique_ptr<std::mutex> mu_;
};

}  // namespace devserver
