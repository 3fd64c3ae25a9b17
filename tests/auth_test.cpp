// End-to-end tests of `vedorez auth` and the token cache, against a token
// provider on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/token.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kClientId = "test-client-0123456789";
const std::string kSecret = "s3cr3t-value";

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    static const char* kDigits = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xf];
  }
  return hex;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens a sealed cache file (nonce | ciphertext | tag, AES-256-GCM under the
// hex digits of MD5(secret)); "" when it does not open.
std::string OpenCache(const std::string& path, const std::string& secret) {
  std::string sealed = Slurp(path);
  if (sealed.size() < 28) return "";
  std::string key = Md5Hex(secret);
  auto* ctx = EVP_CIPHER_CTX_new();
  auto bytes = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  std::string plain(sealed.size() - 28, '\0');
  int n = 0, m = 0;
  std::string tag = sealed.substr(sealed.size() - 16);
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n,
                              bytes(sealed) + 12, static_cast<int>(plain.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? plain : "";
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::AddTokenEndpoint(
        provider_, testsupport::TokenGrant()
                       .Tokens([](int n) { return testsupport::NumberedToken(n) + "-xyz"; })
                       .ExpiresIn([this] {
                         std::lock_guard<std::mutex> lock(mu_);
                         return expires_in_;
                       })
                       .Type("Bearer")
                       .Refresh("refresh-abc")
                       // A refusal, or a body of the test's own, when the test sets one.
                       .AnswerInstead([this](httplib::Response& res) {
                         std::this_thread::sleep_for(delay_.load());
                         std::lock_guard<std::mutex> lock(mu_);
                         if (status_ == 200 && body_.empty()) return false;
                         res.status = status_;
                         res.set_content(body_, "application/json");
                         return true;
                       }));
    provider_.Start();
    Configure();
  }
  void Configure(const std::string& base = "http://svc.example/api",
                 const std::string& secret = kSecret, const std::string& level = "info") {
    env_.WriteStandardConfig(provider_.url() + "/oauth2/default?tenant=7", base, kClientId, secret,
                             level);
  }
  std::string CachePath() const { return env_.tmp() + "/vedorez_0123456789"; }
  nlohmann::json Cache(const std::string& secret = kSecret) const {
    std::string text = OpenCache(CachePath(), secret);
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  testsupport::RunResult Run(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& extra = {}) const {
    return env_.Vedorez(args, extra);
  }

  testsupport::CliEnv env_;
  testsupport::LoopbackServer provider_;
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  int expires_in_ = 3600;
  std::atomic<std::chrono::milliseconds> delay_{std::chrono::milliseconds(0)};
};

TEST_F(AuthTest, InitFetchesOnceAndCachesTheSealedSession) {
  auto first = Run({"auth", "init"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(first.err, "");

  ASSERT_EQ(provider_.requests().size(), 1u);
  const auto sent = provider_.requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/token?tenant=7");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_THAT(sent.Header("User-Agent"), StartsWith("vedorez/"));
  EXPECT_EQ(sent.body, "client_id=" + kClientId + "&client_secret=" + kSecret +
                           "&grant_type=client_credentials");

  struct stat st {};
  ASSERT_EQ(lstat(CachePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  nlohmann::json cache = Cache();
  ASSERT_TRUE(cache.is_object()) << "cache does not open with the secret's key";
  // The five members, in this order, compact.
  EXPECT_THAT(OpenCache(CachePath(), kSecret),
              ::testing::MatchesRegex(
                  "\\{\"provider-url\":\"http://127\\.0\\.0\\.1:[0-9]+/oauth2/default\\?tenant=7\","
                  "\"base-url\":\"http://svc\\.example/api\",\"client-id\":\"" +
                  kClientId +
                  "\",\"token\":\"tok-1-xyz\",\"expire-time\":\"[0-9]{4}-[0-9]{2}-[0-9]{2}T"
                  "[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]*[1-9])?(Z|[+-][0-9]{2}:[0-9]{2})\"\\}"));
  EXPECT_EQ(cache["token"], "tok-1-xyz");

  // Extra words are ignored; the cached token serves without any request.
  auto second = Run({"auth", "init", "extra", "words"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out + second.err, "");
  EXPECT_EQ(provider_.requests().size(), 1u);
}

// A session cached for another base URL or client ID is never used: the
// token is fetched again and the cache names the configured service and
// client.
TEST_F(AuthTest, SessionOfAnotherServiceIsReplaced) {
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  Configure("http://moved.example/api");
  auto again = Run({"auth", "init"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(provider_.requests().size(), 2u);
  EXPECT_EQ(Cache()["token"], "tok-2-xyz");
  EXPECT_EQ(Cache()["base-url"], "http://moved.example/api");

  // Another client ID that names the same file, with the same secret.
  env_.WriteStandardConfig(provider_.url() + "/oauth2/default?tenant=7", "http://moved.example/api",
                           "other-client-0123456789", kSecret);
  auto other = Run({"auth", "init"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(provider_.requests().size(), 3u);
  EXPECT_EQ(Cache()["client-id"], "other-client-0123456789");
  EXPECT_EQ(Cache()["token"], "tok-3-xyz");
}

TEST_F(AuthTest, ChangedSecretForcesANewTokenWithConfiguredUrls) {
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  Configure("http://moved.example/api", "another-secret");
  auto again = Run({"auth", "init"});
  EXPECT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(provider_.requests().size(), 2u);
  EXPECT_THAT(provider_.requests()[1].body, HasSubstr("client_secret=another-secret&"));
  EXPECT_TRUE(Cache().is_null());  // the old key no longer opens it
  EXPECT_EQ(Cache("another-secret")["base-url"], "http://moved.example/api");
}

TEST_F(AuthTest, RefusedLoginFailsInitAndCachesNothing) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = 401;
    body_ = R"({"error":"invalid_client","error_description":"client authentication failed"})";
  }
  for (int run = 1; run <= 2; ++run) {
    auto result = Run({"auth", "init"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err,
                StartsWith("Error: token request failed: 401 Unauthorized: invalid_client "
                           "(client authentication failed)\n"));
    EXPECT_THAT(result.err, HasSubstr("Usage:\n  vedorez auth init"));
    EXPECT_EQ(provider_.requests().size(), static_cast<size_t>(run));
    EXPECT_EQ(Slurp(CachePath()), "");
  }
}

TEST_F(AuthTest, SetupErrorsFailBeforeAnyUsefulWork) {
  env_.WriteStandardConfig("http://127.0.0.1:1/oauth", "http://svc.example/api", kClientId,
                           kSecret);
  auto unreachable = Run({"auth", "init"});
  EXPECT_EQ(unreachable.status, 1);
  // (Warnings of the repeats' longer waits may come first.)
  EXPECT_THAT(unreachable.err, HasSubstr("Error: Post \"http://127.0.0.1:1/token\": "));

  testsupport::CliEnv fresh;
  fresh.WriteStandardConfig(provider_.url(), "http://svc.example/api", "app-short", kSecret);
  auto short_id = fresh.Vedorez({"auth", "init"});
  EXPECT_EQ(short_id.status, 1);
  EXPECT_THAT(short_id.err, HasSubstr("too short to name the token file"));
  EXPECT_TRUE(fresh.TmpEntries().empty());
  EXPECT_TRUE(provider_.requests().empty());
}

// A client with an empty secret: the token request sends it as an empty field and
// the cache is sealed under the key of the empty text. A secret taken from a
// variable that is not set is an error naming the variable.
TEST_F(AuthTest, EmptySecretWorksAndAnUnsetVariableIsNamed) {
  Configure("http://svc.example/api", "\"\"");
  for (int run = 0; run < 2; ++run) {
    auto init = Run({"auth", "init"});
    EXPECT_EQ(init.status, 0) << init.err;
  }
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_EQ(provider_.requests()[0].body,
            "client_id=" + kClientId + "&client_secret=&grant_type=client_credentials");
  EXPECT_EQ(Cache("")["token"], "tok-1-xyz");

  Configure("http://svc.example/api", "${NIMB_CLIENT_SECRET}");
  auto unset = Run({"auth", "init"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_THAT(unset.err, HasSubstr("Error: config file " + env_.home() +
                                   "/.nimb/vedorez.yml: auth.client_secret names "
                                   "NIMB_CLIENT_SECRET, which is not set\n"));
  auto set = Run({"auth", "init"}, {{"NIMB_CLIENT_SECRET", kSecret}});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(provider_.requests().size(), 2u);
  EXPECT_EQ(Cache()["token"], "tok-2-xyz");
}

TEST_F(AuthTest, RenewFetchesANewTokenEveryTime) {
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  for (int run = 2; run <= 3; ++run) {
    auto renewed = Run({"auth", "renew"});
    EXPECT_EQ(renewed.status, 0) << renewed.err;
    EXPECT_EQ(renewed.out + renewed.err, "");
    EXPECT_EQ(provider_.requests().size(), static_cast<size_t>(run));
    EXPECT_EQ(Cache()["token"], "tok-" + std::to_string(run) + "-xyz");
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = 401;
    body_ = R"({"error":"invalid_client"})";
  }
  auto refused = Run({"auth", "renew"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err,
              StartsWith("Error: token request failed: 401 Unauthorized: invalid_client\n"));
}

TEST_F(AuthTest, TracesNeverShowSecrets) {
  Configure("http://svc.example/api", kSecret, "trace");
  std::map<std::string, std::string> debug{{"NIMB_INTERNAL_DEBUG_ON", "1"}};
  auto fetched = Run({"auth", "init"}, debug);
  auto cached = Run({"auth", "init"}, debug);
  auto renewed = Run({"auth", "renew"}, debug);
  for (const auto* run : {&fetched, &cached, &renewed}) {
    EXPECT_EQ(run->status, 0) << run->err;
    std::string all = run->out + run->err;
    EXPECT_THAT(all, HasSubstr("token file path: "));
    for (const std::string& secret : {kSecret, std::string("tok-1-xyz"), std::string("tok-2-xyz"),
                                      std::string("refresh-abc"), Md5Hex(kSecret)}) {
      EXPECT_THAT(all, Not(HasSubstr(secret)));
    }
  }
  EXPECT_THAT(fetched.err, HasSubstr("Token response: "));
  EXPECT_THAT(cached.err, HasSubstr("decrypting with key: "));
  // The cache path's trace names the function that asked for the session.
  for (const auto* run : {&fetched, &cached}) {
    EXPECT_THAT(run->err, ::testing::ContainsRegex("msg=\"token file path: [^\"]+\" func=New "));
  }
  EXPECT_THAT(renewed.err, ::testing::ContainsRegex("msg=\"token file path: [^\"]+\" func=Renew "));
}

TEST_F(AuthTest, RunsStartedTogetherShareOneTokenRequest) {
  delay_ = std::chrono::milliseconds(300);
  constexpr int kRuns = 20;
  std::vector<testsupport::RunResult> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([this, i, &results] { results[i] = Run({"auth", "init"}); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(provider_.requests().size(), 1u);
  EXPECT_EQ(Cache()["token"], "tok-1-xyz");
}

TEST_F(AuthTest, StatusTellsWhetherAValidTokenIsCachedWithoutAnyRequest) {
  auto absent = Run({"auth", "status"});
  EXPECT_EQ(absent.status, 2);
  EXPECT_EQ(absent.err, "");  // the report itself says why
  EXPECT_THAT(absent.out, HasSubstr("client ID:  " + kClientId + "\n"));
  EXPECT_THAT(absent.out, HasSubstr("provider:   " + provider_.url() + "/oauth2/default"));
  EXPECT_THAT(absent.out, HasSubstr("base URL:   http://svc.example/api\n"));
  EXPECT_THAT(absent.out, HasSubstr("token:      none cached"));
  EXPECT_THAT(absent.out, HasSubstr("cache file: " + CachePath() + "\n"));
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_TRUE(env_.TmpEntries().empty());

  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  auto valid = Run({"auth", "status"});
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_THAT(valid.out, ::testing::ContainsRegex(
                             "token:      valid until [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} "
                             "[+-][0-9]{4}.* \\(([0-9]+h)?([0-9]+m)?[0-9]+s left\\)\n"));
  auto json = Run({"auth", "status", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["clientId"], kClientId);
  EXPECT_EQ(object["baseUrl"], "http://svc.example/api");
  EXPECT_EQ(object["valid"], true);
  EXPECT_EQ(object["cacheFile"], CachePath());
  EXPECT_GT(object["secondsLeft"].get<int>(), 0);
  EXPECT_LE(object["secondsLeft"].get<int>(), 3600);
  EXPECT_EQ(object["expireTime"], Cache()["expire-time"]);
  for (const auto* run : {&valid, &json}) {
    EXPECT_THAT(run->out + run->err, Not(HasSubstr("tok-1-xyz")));
    EXPECT_THAT(run->out + run->err, Not(HasSubstr(kSecret)));
  }
  EXPECT_EQ(provider_.requests().size(), 1u);  // only init's

  expires_in_ = 0;
  ASSERT_EQ(Run({"auth", "renew"}).status, 0);
  auto expired = Run({"auth", "status"});
  EXPECT_EQ(expired.status, 2);
  EXPECT_THAT(expired.out, HasSubstr("token:      expired at "));
  auto expired_json = Run({"auth", "status", "--json"});
  EXPECT_EQ(expired_json.status, 2);
  EXPECT_EQ(nlohmann::json::parse(expired_json.out)["valid"], false);

  Configure("http://svc.example/api", "another-secret");
  auto sealed_otherwise = Run({"auth", "status"});
  EXPECT_EQ(sealed_otherwise.status, 2);
  EXPECT_THAT(sealed_otherwise.out, HasSubstr("token:      none usable"));
  EXPECT_EQ(provider_.requests().size(), 2u);
}

// Passwords and queries ("?token=…") in the URLs are masked in `auth
// status`, `config view` and the debug traces alike.
TEST_F(AuthTest, StatusAndViewMaskPasswordsAndQueriesInTheUrls) {
  const std::string port = provider_.url().substr(provider_.url().rfind(':') + 1);
  env_.WriteStandardConfig("http://id:provider-pw@127.0.0.1:" + port + "/oauth2?token=prov-q",
                           "http://svc:base-pw@svc.example/api?token=base-q", kClientId, kSecret,
                           "debug");
  const std::string provider_shown = "http://id:[MASKED]@127.0.0.1:" + port + "/oauth2?[MASKED]";
  const std::string base_shown = "http://svc:[MASKED]@svc.example/api?[MASKED]";
  auto plain = Run({"auth", "status"});
  EXPECT_THAT(plain.out, HasSubstr("provider:   " + provider_shown + "\n"));
  EXPECT_THAT(plain.out, HasSubstr("base URL:   " + base_shown + "\n"));
  auto json = Run({"auth", "status", "--json"});
  nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["providerUrl"], provider_shown);
  EXPECT_EQ(object["baseUrl"], base_shown);
  auto view = Run({"config", "view"});
  EXPECT_THAT(view.out, HasSubstr(provider_shown));
  EXPECT_THAT(view.out, HasSubstr(base_shown));
  auto traced = Run({"auth", "init"}, {{"NIMB_INTERNAL_DEBUG_ON", "1"}});
  EXPECT_EQ(traced.status, 0) << traced.err;
  EXPECT_EQ(provider_.requests().back().target, "/token?token=prov-q");
  for (const auto* run : {&plain, &json, &view, &traced}) {
    for (const char* hidden : {"provider-pw", "base-pw", "prov-q", "base-q"}) {
      EXPECT_THAT(run->out + run->err, Not(HasSubstr(hidden)));
    }
  }
}

TEST_F(AuthTest, LogoutRemovesOnlyThisClientsCache) {
  // Another client's cache beside this one's.
  const std::string other = env_.tmp() + "/vedorez_9876543210";
  std::ofstream(other) << "another client's sealed cache";
  ASSERT_EQ(Run({"auth", "init"}).status, 0);
  ASSERT_EQ(access((CachePath() + ".lock").c_str(), F_OK), 0);

  auto out = Run({"auth", "logout"});
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "logged out: removed the token cache of " + kClientId + "\n");
  EXPECT_EQ(access(CachePath().c_str(), F_OK), -1);
  EXPECT_EQ(access((CachePath() + ".lock").c_str(), F_OK), -1);
  EXPECT_EQ(Slurp(other), "another client's sealed cache");
  EXPECT_EQ(Run({"auth", "status"}).status, 2);

  auto again = Run({"auth", "logout"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "not logged in: no token cache for " + kClientId + "\n");
  EXPECT_EQ(env_.TmpEntries(), std::vector<std::string>{"vedorez_9876543210"});
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_F(AuthTest, MissingConfigurationSaysWhereItLookedAndWhatToDo) {
  testsupport::CliEnv bare;
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"auth", "init"}, {"auth", "status"}, {"auth", "logout"}, {"project", "list"}}) {
    auto run = bare.Vedorez(args);
    EXPECT_EQ(run.status, 1) << args[1];
    // After the warning that the empty log level gives.
    EXPECT_THAT(run.err, HasSubstr("\nError: no configuration file: vedorez.yml not found in " +
                                   bare.home() + "/.nimb, " + bare.work() +
                                   ", /etc/nimb (use --config FILE)\n"))
        << args[1];
  }

  bare.WriteConfig("auth:\n  provider_url: " + provider_.url() +
                   "\n  base_url: http://svc.example/api\n  client_id: " + kClientId + "\n");
  auto no_secret = bare.Vedorez({"auth", "init"});
  EXPECT_EQ(no_secret.status, 1);
  EXPECT_THAT(no_secret.err, HasSubstr("\nError: config file " + bare.home() +
                                       "/.nimb/vedorez.yml: no auth.client_secret\n"));
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(AuthTest, ConfigVariableNamesTheFileAndTheFlagWins) {
  testsupport::CliEnv jobs;  // no file in the searched places
  const std::string cluster_a = jobs.work() + "/cluster-a.yml";
  const std::string cluster_b = jobs.work() + "/cluster-b.yml";
  auto write = [](const std::string& path, const std::string& client_id, const std::string& url) {
    std::ofstream(path) << "auth:\n  provider_url: " << url
                        << "\n  base_url: http://svc.example/api\n  client_id: " << client_id
                        << "\n  client_secret: 0123456789\n";
  };
  write(cluster_a, "job-a-0123456789", provider_.url());
  write(cluster_b, "job-b-9876543210", provider_.url());
  auto by_variable = jobs.Vedorez({"auth", "init"}, {{"VEDOREZ_CONFIG", cluster_a}});
  EXPECT_EQ(by_variable.status, 0) << by_variable.err;
  auto by_flag =
      jobs.Vedorez({"auth", "init", "--config", cluster_b}, {{"VEDOREZ_CONFIG", cluster_a}});
  EXPECT_EQ(by_flag.status, 0) << by_flag.err;
  ASSERT_EQ(provider_.requests().size(), 2u);
  // The secret written as digits with a leading zero is sent as written.
  EXPECT_EQ(provider_.requests()[0].body,
            "client_id=job-a-0123456789&client_secret=0123456789&grant_type=client_credentials");
  EXPECT_THAT(provider_.requests()[1].body, StartsWith("client_id=job-b-9876543210&"));

  auto missing = jobs.Vedorez({"auth", "status"}, {{"VEDOREZ_CONFIG", jobs.work() + "/nope.yml"}});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("\nError: config file " + jobs.work() +
                                     "/nope.yml (named by VEDOREZ_CONFIG): open "));
}

}  // namespace
