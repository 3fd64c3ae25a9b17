// The token cache. One sealed file per client and context in the system
// temporary directory; its states across runs:
//
//   absent                       fetch, create, fill
//   empty or does not open       fetch, rewrite with the configured URLs
//   for another service/client   fetch, rewrite with the configured URLs
//   token empty or due           fetch, rewrite keeping the stored URLs
//   token present, not due       use it: no request, no write
//
// A session is for another service when its provider URL or base URL is not
// the configured one: its token must not go to the service now configured.
// It is for another client when its client ID is not the configured one
// (client IDs that share the part that names the file share the file).
// A token is due a tenth of its lifetime (at most 60 s) before it expires;
// its lifetime is read from the cache file's age. A token without a lifetime
// expires when it arrives: it serves the run that fetched it, and no other.
//
// Runs that find no usable token take an advisory lock (flock on the cache
// path + ".lock") and check again before fetching, so runs started together
// make one token request. A new cache is written to a fresh 0600 file beside
// the cache and renamed over it: readers see the old or the new file. What is
// found at either path is used only when it is this user's (cache_file.h).
#include "cmd/rest/session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

#include "cmd/rest/cache_file.h"
#include "cmd/rest/decode.h"
#include "cmd/rest/encrypt_internal.h"
#include "cmd/rest/keeper.h"
#include "cmd/rest/session_internal.h"
#include "cmd/rest/timefmt.h"
#include "platform/base/url.h"
#include "platform/fs/fs.h"
#include "platform/http/client.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace cmd::rest {
namespace {

constexpr size_t kNameBytes = 10;
// How long a run waits for another run's token request before going on alone.
constexpr auto kLockWait = std::chrono::seconds(60);
constexpr auto kLockPoll = std::chrono::milliseconds(20);

// Holds an exclusive flock on a lock file; releases it on destruction.
class CacheLock {
 public:
  // Best effort: when the lock cannot be had, the run goes on without it.
  // A lock file that is not this user's is refused, never waited on.
  explicit CacheLock(const std::string& path) {
    auto opened = openCacheLock(path);
    if (!opened) {
      lock_error_ = opened.error();
      return;
    }
    if (!opened->valid()) return;
    platform::fs::UniqueFd owned = std::move(*opened);
    auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(owned.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        return;
      }
      std::this_thread::sleep_for(kLockPoll);
    }
    fd_ = std::move(owned);
  }
  // Closing the descriptor releases the lock.

  // Why the lock file must not be used, if it must not.
  const std::optional<platform::Error>& error() const { return lock_error_; }

 private:
  platform::fs::UniqueFd fd_;
  std::optional<platform::Error> lock_error_;
};

enum class CacheState { Absent, Unusable, Expired, Valid };

struct CacheRead {
  CacheState state;
  NimbSession session;  // decoded for Expired and Valid
  Clock::time_point renew_at{};
};

bool boundToConfigured(const NimbSession& cached, const NimbSession& configured) {
  // Client IDs that share the part naming the file share the file: a session
  // fetched for another client is not this one's.
  if (cached.ClientID != configured.ClientID) {
    platform::log::Debug("cached session is for another client ID (" + cached.ClientID +
                         "): fetching a new token");
    return false;
  }
  if (cached.ProviderURL == configured.ProviderURL && cached.BaseURL == configured.BaseURL) {
    return true;
  }
  platform::log::Debug("cached session is for another service (provider URL " +
                       platform::Redacted(cached.ProviderURL) + ", base URL " +
                       platform::Redacted(cached.BaseURL) + "): fetching a new token");
  return false;
}

// Reads the cache file into a copy of `configured`.
platform::Result<CacheRead> readCache(const NimbSession& configured, const std::string& path,
                                      const platform::Secret& key) {
  auto file = openCache(path);
  if (!file) return file.error();
  if (!file->valid()) return CacheRead{CacheState::Absent, configured};
  struct stat st {};
  if (::fstat(file->get(), &st) != 0) return platform::fs::SystemError("stat", path, errno);
  platform::log::Debug("decrypting with key: " + std::string(key.masked()));
  auto text = decrypt(key, file->get());
  if (!text) return CacheRead{CacheState::Unusable, configured};
  NimbSession session = configured;
  if (platform::Status decoded = decodeSession(text->reveal(), session); !decoded) {
    return platform::Error("token cache " + path +
                           " holds no valid session: " + decoded.error().message() + "; remove it");
  }
  if (!boundToConfigured(session, configured)) return CacheRead{CacheState::Unusable, configured};
  // The file is written when its token arrives: its age is the token's.
  const Clock::time_point written(std::chrono::duration_cast<Clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const Clock::time_point renew_at = renewAt(session.ExpireTime, written);
  bool valid = !session.Token.empty() && renew_at > Clock::now();
  return CacheRead{valid ? CacheState::Valid : CacheState::Expired, session, renew_at};
}

// Seals `text` into a new file beside `path` and renames it over `path`.
// Failures are not reported; nothing is left beside the cache.
void replaceCache(const std::string& path, const platform::Secret& text,
                  const platform::Secret& key) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  auto temp = platform::fs::CreateTempFile(dir.empty() ? "/" : dir, "." + base + ".", ".tmp");
  if (!temp) return;
  if (!encrypt(text, key, temp->fd.get())) return;
  if (!temp->fd.Close()) return;
  if (::rename(temp->path.c_str(), path.c_str()) == 0) temp->guard.Release();
}

}  // namespace

platform::Result<std::string> tokenFilePath(const std::string& client_id,
                                            const std::string& context) {
  size_t dash = client_id.find_last_of('-');
  std::string segment = dash == std::string::npos ? client_id : client_id.substr(dash + 1);
  if (segment.size() < kNameBytes) {
    return platform::Error("client ID \"" + client_id +
                           "\" is too short to name the token file: its last \"-\" segment "
                           "needs at least 10 characters");
  }
  std::string path = platform::fs::TempDir() + "/vedorez_" + segment.substr(0, kNameBytes);
  // Context names hold only letters, digits, "-" and "_" (the configuration
  // refuses others), so no cache meets another's name or its lock's.
  if (!context.empty() && context != config::kDefaultContext) path += "_" + context;
  return path;
}

platform::Secret encodeSession(const NimbSession& session) {
  platform::json::Writer writer;
  writer.BeginObject()
      .Key("provider-url")
      .String(session.ProviderURL)
      .Key("base-url")
      .String(session.BaseURL)
      .Key("client-id")
      .String(session.ClientID)
      .Key("token")
      .String(session.Token.reveal())
      .Key("expire-time")
      .String(FormatRFC3339(session.ExpireTime))
      .EndObject();
  return platform::Secret(writer.str());
}

platform::Result<ObtainedSession> createTokenFile(NimbSession session, const std::string& path,
                                                  const config::AuthSection& auth,
                                                  const platform::Secret& key) {
  // Emptied first: if the fetch fails, the next run asks again.
  auto emptied = emptyCache(path);
  if (!emptied) return emptied.error();
  bool writable = emptied->valid();
  auto renew_at = getToken(session, auth);
  if (!renew_at) return renew_at.error();
  platform::Secret text = encodeSession(session);
  platform::log::Debug("encrypting with key: " + std::string(key.masked()));
  if (writable) replaceCache(path, text, key);
  return ObtainedSession{std::move(session), *renew_at};
}

Clock::time_point renewAt(Clock::time_point expire, Clock::time_point issued) {
  constexpr Clock::duration kMaxMargin = std::chrono::seconds(60);
  Clock::duration lifetime = expire - issued;
  if (lifetime <= Clock::duration::zero()) return expire;
  return expire - std::min(kMaxMargin, lifetime / 10);
}

platform::Result<ObtainedSession> obtainSession(const config::AuthSection& auth,
                                                const platform::Secret& key,
                                                const HttpSettings& http, Refresh refresh,
                                                const platform::Secret& refused,
                                                const std::source_location& caller) {
  NimbSession configured;
  configured.ProviderURL = auth.ProviderURL;
  configured.BaseURL = auth.BaseURL;
  configured.ClientID = auth.ClientID;
  configured.Http = http;

  auto path = tokenFilePath(auth.ClientID, auth.Context);
  if (!path) return path.error();
  platform::log::Debug("token file path: " + *path, caller);

  if (refresh == Refresh::IfExpired) {
    auto cached = readCache(configured, *path, key);
    if (!cached) return cached.error();
    if (cached->state == CacheState::Valid) {
      return ObtainedSession{cached->session, cached->renew_at};
    }
  }
  CacheLock lock(*path + ".lock");
  if (lock.error()) return *lock.error();
  NimbSession base = configured;
  if (refresh != Refresh::Always) {
    // Another run may have fetched a token while this one waited.
    auto cached = readCache(configured, *path, key);
    if (!cached) return cached.error();
    if (cached->state == CacheState::Valid &&
        (refresh == Refresh::IfExpired || !(cached->session.Token == refused))) {
      return ObtainedSession{cached->session, cached->renew_at};
    }
    base = cached->session;
  }
  return createTokenFile(base, *path, auth, key);
}

namespace {

// New (IfExpired) or Renew (Always); its traces name `caller`'s function.
platform::Result<NimbSession> newSession(
    const config::AuthSection& auth, const platform::Secret& key, const HttpSettings& http,
    Refresh refresh, std::shared_ptr<TokenHistory> history,
    const std::source_location& caller = std::source_location::current()) {
  auto obtained = obtainSession(auth, key, http, refresh, {}, caller);
  if (!obtained) return obtained.error();
  NimbSession session = std::move(obtained->session);
  session.keeper = std::make_shared<TokenKeeper>(auth, key, http, session.Token, obtained->renew_at,
                                                 std::move(history));
  return session;
}

}  // namespace

platform::Result<NimbSession> New(const config::AuthSection& auth, const platform::Secret& key,
                                  const HttpSettings& http, std::shared_ptr<TokenHistory> history) {
  return newSession(auth, key, http, Refresh::IfExpired, std::move(history));
}

platform::Result<NimbSession> Renew(const config::AuthSection& auth, const platform::Secret& key,
                                    const HttpSettings& http) {
  return newSession(auth, key, http, Refresh::Always, nullptr);
}

namespace {

// Why the cache at `view.path`, which is there but was not used, is not.
void explainUnusable(CacheView& view, const platform::Secret& key) {
  auto file = openCache(view.path);
  if (!file || !file->valid()) return;
  struct stat st {};
  if (::fstat(file->get(), &st) == 0 && st.st_size == 0) {
    view.unusable = CacheView::Unusable::Empty;
    return;
  }
  auto text = decrypt(key, file->get());
  NimbSession stored;
  if (!text || !decodeSession(text->reveal(), stored)) {
    view.unusable = CacheView::Unusable::OtherSecret;
    return;
  }
  stored.Token = {};
  view.unusable = CacheView::Unusable::OtherService;
  view.stored = std::move(stored);
}

}  // namespace

platform::Result<CacheView> InspectCache(const config::AuthSection& auth,
                                         const platform::Secret& key) {
  CacheView view;
  view.session.ProviderURL = auth.ProviderURL;
  view.session.BaseURL = auth.BaseURL;
  view.session.ClientID = auth.ClientID;
  auto path = tokenFilePath(auth.ClientID, auth.Context);
  if (!path) return path.error();
  view.path = *path;
  auto cached = readCache(view.session, view.path, key);
  if (!cached) return cached.error();
  view.exists = cached->state != CacheState::Absent;
  view.opens = cached->state == CacheState::Expired || cached->state == CacheState::Valid;
  view.valid = cached->state == CacheState::Valid;
  view.session = cached->session;
  if (cached->state == CacheState::Unusable) explainUnusable(view, key);
  return view;
}

platform::Result<bool> RemoveCache(const std::string& client_id, const std::string& context) {
  auto path = tokenFilePath(client_id, context);
  if (!path) return path.error();
  const std::string lock_path = *path + ".lock";
  // Nothing is removed unless both are this user's own files.
  if (platform::Status own = mayRemoveCache(*path); !own) return own.error();
  if (platform::Status own = mayRemoveCacheLock(lock_path); !own) return own.error();
  bool removed = false;
  {
    CacheLock lock(lock_path);
    if (lock.error()) return *lock.error();
    if (::unlink(path->c_str()) == 0) {
      removed = true;
    } else if (errno != ENOENT) {
      return platform::fs::SystemError("remove", *path, errno);
    }
  }
  if (::unlink(lock_path.c_str()) != 0 && errno != ENOENT) {
    return platform::fs::SystemError("remove", lock_path, errno);
  }
  return removed;
}

}  // namespace cmd::rest
