// Requests are matched by hand rather than by httplib's regular expressions:
// the path below the base path is cut into its "/"-separated elements and
// compared with a table of patterns, so that a name holding "/" (or an
// encoded one) never matches a route and every captured element is a single
// path element that the store checks before use.
#include "devserver/routes.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "devserver/files.h"
#include "devserver/heads.h"
#include "platform/base/secret.h"
#include "platform/json/writer.h"

namespace devserver {

struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  const std::string& user;
  std::vector<std::string> args;  // the elements matched by "*"
};

struct Route {
  const char* method;
  std::vector<std::string_view> pattern;  // "*" matches one element
  void (*handler)(Service& service, Call& call);
};

namespace {

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    out.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

std::optional<std::vector<std::string>> Match(const std::vector<std::string_view>& pattern,
                                              const std::vector<std::string>& elements) {
  if (pattern.size() != elements.size()) return std::nullopt;
  std::vector<std::string> args;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "*") {
      args.push_back(elements[i]);
    } else if (pattern[i] != elements[i]) {
      return std::nullopt;
    }
  }
  return args;
}

std::string ErrorBody(std::string_view message) {
  platform::json::Writer w;
  return w.BeginObject().Key("error").String(message).EndObject().str();
}

void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

void Fail(httplib::Response& res, const Fault& fault) {
  Json(res, fault.status, ErrorBody(fault.message));
}

void Accepted(httplib::Response& res) {
  platform::json::Writer w;
  Json(res, 200, w.BeginObject().Key("status").String("ok").EndObject().str());
}

template <typename T>
bool Check(httplib::Response& res, const Outcome<T>& outcome) {
  if (!outcome.ok()) Fail(res, outcome.fault());
  return outcome.ok();
}

// The content of the multipart file part `field`, or a 400 answer.
std::optional<std::string> FilePart(Call& c, const std::string& field) {
  if (!c.req.is_multipart_form_data() || !c.req.has_file(field)) {
    Fail(c.res, BadRequest("multipart form with a part \"" + field + "\" expected"));
    return std::nullopt;
  }
  return c.req.get_file_value(field).content;
}

struct GitRequest {
  std::string project;
  std::string command;
  std::map<std::string, std::string> params;
};

// Decodes and checks a git request: a JSON object with the texts "project"
// and "command" and an object of texts "params" that the command needs.
Outcome<GitRequest> ParseGit(const std::string& body) {
  GitRequest git;
  try {
    nlohmann::json j = nlohmann::json::parse(body);
    if (!j.is_object()) return BadRequest("git request must be a JSON object");
    git.project = j.at("project").get<std::string>();
    git.command = j.at("command").get<std::string>();
    if (j.contains("params") && !j.at("params").is_null()) {
      git.params = j.at("params").get<std::map<std::string, std::string>>();
    }
  } catch (const nlohmann::json::exception& e) {
    return BadRequest(std::string("invalid git request: ") + e.what());
  }
  std::vector<std::string> needed;
  if (git.command == "pull") {
    needed = {"remote", "remoteBranchName"};
  } else if (git.command == "remote:add") {
    needed = {"name", "uri"};
  } else {
    return BadRequest("git " + git.command + " not supported");
  }
  for (const auto& key : needed) {
    auto it = git.params.find(key);
    if (it == git.params.end() || it->second.empty()) {
      return BadRequest("git " + git.command + " needs the parameter " + key);
    }
  }
  return git;
}

// Control bytes as \xNN, so that a request cannot forge lines of the log.
std::string Printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// When the request being served on this worker was read (a worker serves one
// request from start to end), while its answer waits out the latency: when
// its head came whole, not when a worker took it up, so that the wait for a
// free worker is not added to the latency.
thread_local std::optional<std::chrono::steady_clock::time_point> g_read_at;

std::chrono::steady_clock::time_point ReadAt() {
  const auto head = HeadReadAt();
  return head == std::chrono::steady_clock::time_point{} ? std::chrono::steady_clock::now() : head;
}

bool IsCredentialHeader(const std::string& name) {
  return strcasecmp(name.c_str(), "Authorization") == 0 ||
         strcasecmp(name.c_str(), "Proxy-Authorization") == 0 ||
         strcasecmp(name.c_str(), "Cookie") == 0;
}

}  // namespace

void Service::Register(httplib::Server& server) {
  server.set_payload_max_length(static_cast<size_t>(options_.max_body));
  // One client run reuses one connection for all its calls: keep it open
  // (the library closes after five requests by default) and answer at once
  // instead of waiting for Nagle's delay on a reused connection.
  server.set_keep_alive_max_count(100000);
  server.set_tcp_nodelay(true);
  AddTokenEndpoint(server, options_, tokens_);
  auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // httplib refuses a POST or PUT that announces no body at all (neither a
  // length nor chunks) before routing; such a request has an empty body, so
  // it is answered here instead.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (options_.latency_ms > 0) g_read_at = ReadAt();
    if (InjectFault(req, res)) return httplib::Server::HandlerResponse::Handled;
    bool bodiless = !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
    if (!bodiless || (req.method != "POST" && req.method != "PUT" && req.method != "PATCH" &&
                      req.method != "DELETE")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    if (req.path == "/token") return httplib::Server::HandlerResponse::Unhandled;
    Handle(req, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  // An answer leaves the latency after its request was read, made in the
  // meantime, as a service behind a wide-area round trip answers: holding
  // every request first and making the answers after would have a burst of
  // requests all made at once at the end of the wait, their work piling up
  // on the answers' delay.
  server.set_post_routing_handler([this](const httplib::Request&, httplib::Response&) {
    if (!g_read_at) return;
    const auto due = *g_read_at + std::chrono::milliseconds(options_.latency_ms);
    g_read_at.reset();
    // On a worker of the head-first server the answer waits without its
    // worker; anywhere else the worker waits.
    if (!HoldAnswerUntil(due)) std::this_thread::sleep_until(due);
  });
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Delete(".*", handle);
  server.Patch(".*", handle);
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text;
        switch (res.status) {
          case 400:
            text = "bad request";
            break;
          case 404:
            text = "no such operation";
            break;
          case 413:
            text = "request body too large";
            break;
          case 414:
            text = "request target too long";
            break;
          default:
            text = "request failed with status " + std::to_string(res.status);
            break;
        }
        res.set_content(ErrorBody(text), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        Json(res, 500, ErrorBody("internal error"));
      });
  server.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

bool Service::InjectFault(const httplib::Request& req, httplib::Response& res) {
  if (options_.fail_rate <= 0 || req.path == "/token") return false;
  bool cut = false;
  {
    std::lock_guard<std::mutex> lock(fault_mu_);
    if (std::uniform_real_distribution<double>(0, 1)(fault_source_) >= options_.fail_rate) {
      return false;
    }
    cut = (fault_source_() & 1) != 0;
  }
  // The request's body, if any, is not read: the connection cannot carry
  // another request after this answer.
  res.set_header("Connection", "close");
  if (!cut) {
    Json(res, 503, ErrorBody("service unavailable (injected fault)"));
    return true;
  }
  // 200 with a promised body of 64 bytes of which 8 arrive: the library
  // drops the connection when the provider gives up.
  res.status = 200;
  res.set_content_provider(64, "application/json",
                           [](size_t offset, size_t, httplib::DataSink& sink) {
                             if (offset == 0) sink.write("{\"cut\": ", 8);
                             return false;
                           });
  return true;
}

void Service::Log(const httplib::Request& req, const httplib::Response& res) const {
  std::string line =
      Printable(req.method) + " " + Printable(req.path) + " " + std::to_string(res.status) + "\n";
  if (options_.verbose) {
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      line += "  " + name + ": " +
              (IsCredentialHeader(name) ? std::string(platform::kMask) : Printable(value)) + "\n";
    }
  }
  // One write per request, so lines of concurrent requests do not interleave.
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

Service::Service(const Options& options, Store& store, Flows& flows, TokenStore& tokens)
    : options_(options),
      store_(store),
      flows_(flows),
      tokens_(tokens),
      fault_source_(options.fail_seed) {}

Service::~Service() = default;

const std::vector<Route>& Service::Routes() {
  static const std::vector<Route> routes = {
      {"GET",
       {"users", "current"},
       [](Service&, Call& c) {
         platform::json::Writer w;
         w.BeginObject().Key("id").String(c.user).Key("roles").StringList({"user"});
         Json(c.res, 200, w.EndObject().str());
       }},
      {"GET",
       {"projects"},
       [](Service& s, Call& c) {
         platform::json::Writer w;
         Json(c.res, 200, w.StringList(s.store_.Projects(c.user)).str());
       }},
      {"POST",
       {"projects", "*"},
       [](Service& s, Call& c) {
         if (Check(c.res, s.store_.CreateProject(c.user, c.args[0]))) Accepted(c.res);
       }},
      {"DELETE",
       {"projects", "*"},
       [](Service& s, Call& c) {
         if (Check(c.res, s.store_.DeleteProject(c.user, c.args[0]))) Accepted(c.res);
       }},
      {"PUT",
       {"projects", "*", "clear"},
       [](Service& s, Call& c) {
         if (Check(c.res, s.store_.ClearProject(c.user, c.args[0]))) Accepted(c.res);
       }},
      {"GET",
       {"projects", "*"},
       [](Service& s, Call& c) {
         auto archive = s.store_.ExportProject(c.user, c.args[0]);
         if (!Check(c.res, archive)) return;
         c.res.set_header("Content-Disposition", "attachment; filename=\"" + c.args[0] + ".zip\"");
         c.res.set_content(std::move(archive.value()), "application/zip");
       }},
      {"PUT",
       {"projects", "*", "upload"},
       [](Service& s, Call& c) {
         if (!Check(c.res, s.store_.ProjectDir(c.user, c.args[0]))) return;
         auto archive = FilePart(c, "files");
         if (archive && Check(c.res, s.store_.ImportArchive(c.user, c.args[0], *archive,
                                                            s.options_.max_unzipped))) {
           Accepted(c.res);
         }
       }},
      {"POST",
       {"workspace", "upload", "*", "*", "*"},
       [](Service& s, Call& c) {
         if (c.args[0] != c.user) {
           Fail(c.res, Fault{403, "workspace of another user"});
           return;
         }
         auto content = FilePart(c, "file");
         if (content &&
             Check(c.res, s.store_.UploadToWorkspace(c.user, c.args[1], c.args[2], *content))) {
           Accepted(c.res);
         }
       }},
      {"PUT",
       {"git"},
       [](Service& s, Call& c) {
         auto git = ParseGit(c.req.body);
         if (Check(c.res, git) &&
             Check(c.res, s.store_.RecordGit(c.user, git.value().project, git.value().command,
                                             git.value().params))) {
           Accepted(c.res);
         }
       }},
      {"GET",
       {"flowDefs"},
       [](Service& s, Call& c) {
         platform::json::Writer w;
         w.BeginObject().Key("flows").BeginArray();
         for (const auto& def : s.flows_.Definitions(c.user)) {
           w.BeginObject().Key("name").String(def.path).Key("id").String(FlowId(def.path));
           w.EndObject();
         }
         Json(c.res, 200, w.EndArray().EndObject().str());
       }},
      {"GET",
       {"flowDefs", "latest", "*"},
       [](Service& s, Call& c) {
         auto run = s.flows_.Latest(c.user, c.args[0]);
         if (Check(c.res, run)) c.res.set_content(run.value(), "text/plain");
       }},
      {"PUT",
       {"flowDefs", "*", "start"},
       [](Service& s, Call& c) {
         auto run = s.flows_.Start(c.user, c.args[0], NowMillis());
         if (!Check(c.res, run)) return;
         platform::json::Writer w;
         Json(c.res, 200, w.BeginObject().Key("runId").String(run.value()).EndObject().str());
       }},
      {"PUT",
       {"flowDefs", "*", "stop"},
       [](Service& s, Call& c) {
         if (Check(c.res, s.flows_.Stop(c.user, c.args[0], NowMillis()))) Accepted(c.res);
       }},
      {"GET",
       {"flows", "*", "mesosTasks"},
       [](Service& s, Call& c) {
         auto tasks = s.flows_.TasksJson(c.user, c.args[0], NowMillis());
         if (Check(c.res, tasks)) Json(c.res, 200, tasks.value());
       }},
  };
  return routes;
}

std::vector<RouteKey> Service::Table() {
  std::vector<RouteKey> table;
  for (const Route& route : Routes()) {
    std::string pattern;
    for (std::string_view element : route.pattern) {
      pattern.append(pattern.empty() ? "" : "/").append(element);
    }
    table.push_back(RouteKey{route.method, std::move(pattern)});
  }
  return table;
}

void Service::Handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  std::string prefix = options_.base_path + "/";
  if (path.substr(0, prefix.size()) != prefix) {
    Fail(res, NotFound("no such operation"));
    return;
  }
  std::vector<std::string> elements = Split(path.substr(prefix.size()));

  int64_t now = NowMillis();
  std::optional<platform::Secret> token = BearerToken(req);
  std::optional<std::string> user = token ? tokens_.Verify(*token, now) : std::nullopt;
  if (!user) {
    res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    Fail(res, Fault{401, "missing, unknown or expired access token"});
    return;
  }

  for (const Route& route : Routes()) {
    if (req.method != route.method) continue;
    if (auto args = Match(route.pattern, elements)) {
      Call call{req, res, *user, std::move(*args)};
      route.handler(*this, call);
      return;
    }
  }
  Fail(res, NotFound("no such operation"));
}

}  // namespace devserver
