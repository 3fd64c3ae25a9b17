/*
 * Keeps flow runs as JSON files and works out their state from the clock. Start resolves an
 * identifier to a definition file, parses it and writes two files: the run under its own ID, and a
 * pointer, named by the flow identifier, that holds the latest run's ID. Stop follows that pointer
 * and rewrites the run with a kill time, while TasksJson needs only the run ID. No run is cached
 * in memory, so each call reads the disk again. Start and Stop hold the mutex across their reads
 * and writes; Latest and TasksJson take no lock.
 */
#include "devserver/flows.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "devserver/files.h"
#include "platform/base/ascii.h"
#include "platform/crypto/crypto.h"
#include "platform/json/writer.h"

namespace devserver {
namespace {

namespace stdfs = std::filesystem;

// One run as kept in runs/<id>.
struct Run {
  std::string id;
  std::string user;
  std::string flow_id;
  std::string flow;  // definition name
  int64_t start_ms = 0;
  int64_t duration_ms = 0;
  int64_t killed_ms = 0;  // 0: not stopped
  size_t fail_task = 0;   // from 1; 0: none
  std::vector<std::string> jobs;

  // The end is exclusive: a run started at 1000 for 5000 ms still runs at 5999 and is over at
  // 6000.
  bool Running(int64_t now_ms) const { return killed_ms == 0 && now_ms < start_ms + duration_ms; }
};

std::string Encode(const Run& run) {
  platform::json::Writer w;
  w.BeginObject().Key("id").String(run.id).Key("user").String(run.user);
  w.Key("flowId").String(run.flow_id).Key("flow").String(run.flow);
  w.Key("startTime").Int(run.start_ms).Key("durationMs").Int(run.duration_ms);
  w.Key("killedAt").Int(run.killed_ms).Key("failTask").Int(int64_t(run.fail_task));
  w.Key("jobs").BeginArray();
  for (const auto& job : run.jobs) w.String(job);
  return w.EndArray().EndObject().str();
}

// Gives nothing for text that is not JSON, lacks a key read with at() or holds a wrong type; the
// JSON exception stops here.
std::optional<Run> Decode(const std::string& text) {
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    Run run;
    run.id = j.at("id").get<std::string>();
    run.user = j.at("user").get<std::string>();
    run.flow_id = j.at("flowId").get<std::string>();
    run.flow = j.at("flow").get<std::string>();
    run.start_ms = j.at("startTime").get<int64_t>();
    run.duration_ms = j.at("durationMs").get<int64_t>();
    run.killed_ms = j.at("killedAt").get<int64_t>();
    run.jobs = j.at("jobs").get<std::vector<std::string>>();
    // Runs kept before a chosen task could fail say only whether the last one does.
    run.fail_task = j.value("fail", false) ? run.jobs.size() : j.value("failTask", size_t{0});
    return run;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Callers join the identifier to a directory path, so this test also keeps separators and dots out
// of it.
bool IsFlowId(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::string FlowId(std::string_view definition_name) {
  return platform::crypto::Sha1Hex(definition_name).substr(0, 32);
}

FlowSpec ParseFlow(std::string_view text, const std::string& flow) {
  FlowSpec spec;
  bool fail_last = false;
  std::string fail_task;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = platform::ascii::Trim(text.substr(0, nl));
    // The last line may lack a newline. Without the npos case, nl + 1 would wrap to 0 and the loop
    // would read the same text forever.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.substr(0, 2) == "- ") line = platform::ascii::Trim(line.substr(2));
    // Only the first colon splits the line, so "job: a:b" gives the expression "a:b".
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = platform::ascii::ToLower(platform::ascii::Trim(line.substr(0, colon)));
    std::string_view value = platform::ascii::Trim(line.substr(colon + 1));
    if (key == "job" && !value.empty()) {
      spec.jobs.emplace_back(value);
    } else if (key == "fail") {
      std::string v = platform::ascii::ToLower(value);
      fail_last = v == "true" || v == "yes" || v == "1";
    } else if (key == "fail_task") {
      fail_task = value;
    }
  }
  // Must come before the failure is chosen: with "fail: true" and no job line, the size is then 1
  // and the single task fails.
  if (spec.jobs.empty()) spec.jobs.push_back(flow);
  if (fail_last) spec.fail_task = spec.jobs.size();
  // A match here overrides "fail"; without one, the choice made by "fail" stands. The first job
  // that matches by text or number wins: with jobs "2" and "x", the value "2" picks task 1, by its
  // text.
  for (size_t i = 0; i < spec.jobs.size() && !fail_task.empty(); ++i) {
    if (fail_task == spec.jobs[i] || fail_task == std::to_string(i + 1)) {
      spec.fail_task = i + 1;
      break;
    }
  }
  return spec;
}

std::vector<FlowDef> Flows::Definitions(const std::string& user) const {
  std::vector<FlowDef> defs;
  for (const std::string& project : store_.Projects(user)) {
    auto dir = store_.ProjectDir(user, project);
    if (!dir.ok()) continue;
    std::vector<FlowDef> found;
    std::error_code ec;
    // With the error code, a project without a ".flow" directory adds nothing instead of throwing.
    for (stdfs::directory_iterator it(dir.value() + "/.flow", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::string name = it->path().filename();
      // is_regular_file follows links, so a link to a regular file is dropped only by the
      // is_symlink test.
      if (name.empty() || name[0] == '.' || !it->is_regular_file(ec) || it->is_symlink(ec)) {
        continue;
      }
      found.push_back({project, name, user + "/" + project + "/.flow/" + name, it->path()});
    }
    std::sort(found.begin(), found.end(),
              [](const FlowDef& a, const FlowDef& b) { return a.name < b.name; });
    defs.insert(defs.end(), found.begin(), found.end());
  }
  return defs;
}

Outcome<std::string> Flows::Start(const std::string& user, const std::string& flow_id,
                                  int64_t now_ms) {
  std::optional<FlowDef> def;
  if (IsFlowId(flow_id)) {
    // A hash cannot be turned back into a path, so each definition's path is hashed and compared.
    for (auto& d : Definitions(user)) {
      if (FlowId(d.path) == flow_id) def = std::move(d);
    }
  }
  if (!def) return NotFound("flow " + flow_id + " not found");

  // Held from the check to the last write, or two starts at once could both find nothing running
  // and each create a run. Latest can be called under it because it does not lock.
  std::lock_guard<std::mutex> lock(mu_);
  if (auto latest = Latest(user, flow_id); latest.ok()) {
    auto text = ReadFile(store_.RunsDir() + "/" + latest.value());
    std::optional<Run> current = text ? Decode(*text) : std::nullopt;
    if (current && current->Running(now_ms)) return current->id;
  }

  auto content = ReadFile(def->file);
  if (!content) return Internal(content.error().message());
  FlowSpec spec = ParseFlow(*content, def->name);
  auto random = RandomHex(12);
  if (!random) return Internal(random.error().message());
  // Filled by position, so the values must follow the order of Run's fields. The jobs and duration
  // are copied into the run, and later edits of the definition leave it unchanged.
  Run run{"run-" + *random, user, flow_id,        def->path, now_ms,
          run_ms_,          0,    spec.fail_task, spec.jobs};
  // The run is written before the pointer to it. If the second write fails, the pointer still
  // names the earlier run, not one without a file.
  if (platform::Status s = WriteFile(store_.RunsDir() + "/" + run.id, Encode(run)); !s) {
    return Internal(s.error().message());
  }
  if (platform::Status s = WriteFile(store_.LatestDir() + "/" + flow_id, run.id); !s) {
    return Internal(s.error().message());
  }
  return run.id;
}

Outcome<Done> Flows::Stop(const std::string& user, const std::string& flow_id, int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  auto latest = Latest(user, flow_id);
  if (!latest.ok()) {
    // Latest answers the same for an unknown flow and one that has not run, so the definitions are
    // searched to tell them apart.
    bool defined = false;
    for (const auto& d : Definitions(user)) defined = defined || FlowId(d.path) == flow_id;
    if (!defined) return NotFound("flow " + flow_id + " not found");
    return Done{};  // defined but never run: nothing to stop
  }
  std::string path = store_.RunsDir() + "/" + latest.value();
  auto text = ReadFile(path);
  std::optional<Run> run = text ? Decode(*text) : std::nullopt;
  if (!run) return Internal("run " + latest.value() + " is unreadable");
  // A run that ended keeps its result, and a second stop keeps the first kill time.
  if (!run->Running(now_ms)) return Done{};
  run->killed_ms = now_ms;
  if (platform::Status s = WriteFile(path, Encode(*run)); !s) return Internal(s.error().message());
  return Done{};
}

Outcome<std::string> Flows::Latest(const std::string& user, const std::string& flow_id) const {
  if (!IsFlowId(flow_id)) return NotFound("flow " + flow_id + " has no run");
  auto id = ReadFile(store_.LatestDir() + "/" + flow_id);
  // The ID comes from a file's content and becomes part of a path next, so it is checked first.
  if (!id || !IsSafeName(*id)) return NotFound("flow " + flow_id + " has no run");
  auto text = ReadFile(store_.RunsDir() + "/" + *id);
  std::optional<Run> run = text ? Decode(*text) : std::nullopt;
  // Another user's run gets the same answer as no run at all.
  if (!run || run->user != user) return NotFound("flow " + flow_id + " has no run");
  return *id;
}

Outcome<std::string> Flows::TasksJson(const std::string& user, const std::string& run_id,
                                      int64_t now_ms) const {
  if (!IsSafeName(run_id)) return NotFound("run " + run_id + " not found");
  auto text = ReadFile(store_.RunsDir() + "/" + run_id);
  std::optional<Run> run = text ? Decode(*text) : std::nullopt;
  if (!run || run->user != user) return NotFound("run " + run_id + " not found");

  bool running = run->Running(now_ms);
  // Takes "nightly" from "u/p/.flow/nightly"; without a slash, npos + 1 is 0 and the whole name is
  // kept.
  std::string flow_name = run->flow.substr(run->flow.rfind('/') + 1);
  platform::json::Writer w;
  w.BeginArray();
  for (size_t i = 0; i < run->jobs.size(); ++i) {
    // The kill is tested first because Running is false for a stopped run, which would otherwise
    // show as finished. A fail_task of 0 matches no task, since i + 1 starts at 1.
    std::string status = run->killed_ms != 0       ? "KILLED"
                         : running                 ? "RUNNING"
                         : i + 1 == run->fail_task ? "FAILED"
                                                   : "SUCCEEDED";
    std::string n = std::to_string(i + 1);
    w.BeginObject().Key("id").String(run->id + "." + n);
    w.Key("taskId").String("nimb." + flow_name + "." + run->id + "." + n);
    w.Key("status").String(status).Key("startTime").Int(run->start_ms);
    w.Key("jobExpression").String(run->jobs[i]).EndObject();
  }
  return w.EndArray().str();
}

}  // namespace devserver
