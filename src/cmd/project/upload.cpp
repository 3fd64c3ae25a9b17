#include <optional>
#include <ostream>

#include "cmd/project/handlers.h"
#include "cmd/project/helper.h"
#include "cmd/rest/httpwrapper.h"
#include "cmd/rest/transport.h"
#include "platform/base/names.h"
#include "platform/base/url.h"
#include "platform/fs/path.h"
#include "platform/log/log.h"

namespace cmd::project {

using platform::Error;
using platform::Result;

namespace {

// The parts of "scheme://authority/rest" that matter here; `authority` is
// empty when the text has no "://".
struct URLParts {
  std::string_view head;       // through "://"
  std::string_view authority;  // user information, host and port
  std::string_view rest;       // path, query and fragment
};

URLParts splitURL(std::string_view url) {
  URLParts parts;
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) {
    parts.rest = url;
    return parts;
  }
  parts.head = url.substr(0, scheme + 3);
  std::string_view tail = url.substr(scheme + 3);
  size_t end = tail.find_first_of("/?#");
  if (end == std::string_view::npos) end = tail.size();
  parts.authority = tail.substr(0, end);
  parts.rest = tail.substr(end);
  return parts;
}

// The URL text with its user information left out.
std::string withoutUserInfo(std::string_view url) {
  URLParts parts = splitURL(url);
  size_t at = parts.authority.rfind('@');
  if (at != std::string_view::npos) parts.authority.remove_prefix(at + 1);
  return std::string(parts.head) + std::string(parts.authority) + std::string(parts.rest);
}

// %XX sequences decoded; a "%" not followed by two hex digits stays.
std::string percentDecoded(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The URL without its query and fragment, its password masked: how a
// download's URL is shown (a presigned URL's query is a credential).
std::string shownURL(std::string_view url) {
  return platform::Redacted(url.substr(0, url.find_first_of("?#")));
}

}  // namespace

bool isURL(std::string_view file) {
  return file.starts_with("http://") || file.starts_with("https://");
}

Result<std::string> downloadName(std::string_view url) {
  // The user information never names a file: that would put a password on
  // disk; nor does the query (a presigned URL's signature) or the fragment.
  std::string text = withoutUserInfo(url);
  text = text.substr(0, text.find_first_of("?#"));
  while (!text.empty() && text.back() == '/') text.pop_back();
  size_t slash = text.rfind('/');
  std::string name =
      percentDecoded(slash == std::string::npos ? text : std::string_view(text).substr(slash + 1));
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return Error("cannot name the downloaded file: the URL " + shownURL(url) +
                 " has no usable last element");
  }
  return name;
}

platform::http::BasicAuth splitUser(std::string_view user) {
  platform::http::BasicAuth auth;
  size_t colon = user.find(':');
  auth.user = std::string(user.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view password = user.substr(colon + 1);
    // Pieces after a second ":" are dropped.
    auth.password = platform::Secret(std::string(password.substr(0, password.find(':'))));
  }
  return auth;
}

Result<Download> getFromURL(const std::string& filename, const std::string& user,
                            const rest::Run& run) {
  auto name = downloadName(filename);
  if (!name) return name.error();
  auto dir = platform::fs::MakePrivateDir("", "vedorez-download-");
  if (!dir) return dir.error();
  Download download{std::move(*dir), ""};
  download.path = download.dir.path() + "/" + *name;
  auto file = platform::fs::CreateNoFollow(download.path, 0666);
  if (!file) return file.error();

  platform::http::Request request;
  request.method = "GET";
  request.url = filename;
  request.user_agent = rest::UserAgent();
  request.response_fd = file->get();
  request.read_body = platform::http::ReadBody::OnlyOn200;
  request.secret_query = true;
  if (!user.empty()) request.basic_auth = splitUser(user);
  auto response = rest::TransferWithProgress(request, rest::Idempotence::Idempotent,
                                             "download " + *name, run.http);
  if (!response) return response.error();
  platform::log::Debug("Download URL: " + shownURL(filename));
  platform::log::Debug("Status code: " + std::to_string(response->status_code));
  // An error page saved over the user's file would be uploaded as its content.
  if (response->status_code != 200) {
    std::string_view password;
    if (request.basic_auth) password = request.basic_auth->password.reveal();
    return rest::StatusError("GET", *response, nullptr,
                             {password, run.settings.config.Auth.ClientSecret.reveal()});
  }
  if (platform::Status closed = file->Close(); !closed) return closed.error();
  platform::log::Debug("saved to local file: " + download.path);
  return download;
}

// Uploads one file, local or downloaded from a URL, into the user's
// workspace for the named project. A download lives in a private directory
// that is removed on every way out.
Status upload(const rest::Run& run, const UploadFlags& flags, const Args& args, std::ostream& out) {
  if (args.size() != 1) return Error(std::string(kNotOneProjectName));
  const std::string& project = args[0];
  const std::string& file = flags.file;

  std::optional<Download> download;
  std::string local = file;
  if (isURL(file)) {
    auto fetched = getFromURL(file, flags.user, run);
    if (!fetched) return fetched.error();
    download.emplace(std::move(fetched).value());
    local = download->path;
  }

  auto session = rest::SessionFor(run);
  if (!session) return session.error();
  auto params = uploadParams(*session, project, platform::fs::Base(local));
  if (!params) return params.error();
  auto sent = rest::Call(*session, rest::kUploadFile, *params, rest::SendFile{local});
  if (!sent) return sent.error();
  if (download) download->dir.Reset();  // gone before the line, which may meet a closed output
  out << platform::NameFor(out, local) << " uploaded to " << platform::NameFor(out, project) << '\n'
      << std::flush;
  return platform::Ok();
}

}  // namespace cmd::project
