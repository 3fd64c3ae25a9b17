// The devserver's command line: settings with their defaults, and the parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/secret.h"

namespace devserver {

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8080;  // 0: pick a free port
  std::string data_dir = "nimb-data";
  std::string client_id = "nimb-dev-0123456789";
  platform::Secret client_secret;           // required: flag or NIMB_DEVSERVER_CLIENT_SECRET
  std::string user_id;                      // empty: "u-" + client_id
  int64_t token_ttl = 3600;                 // seconds
  std::string base_path = "/api";           // normalised: leading "/", no trailing "/"
  int64_t run_seconds = 5;                  // how long a run stays RUNNING
  int64_t max_body = 32 * 1024 * 1024;      // bytes
  int64_t max_unzipped = int64_t{4} << 30;  // bytes an imported archive may unpack to
  int workers = 64;                         // threads serving connections
  int64_t read_timeout = 2;                 // seconds a started request may stay silent
  int64_t head_timeout = 10;                // seconds a request head may take in all
  int64_t idle_timeout = 2;                 // seconds a kept-alive connection may idle
  int64_t latency_ms = 0;                   // answers leave this long after their requests
  double fail_rate = 0;                     // share of service requests that fail on purpose
  uint64_t fail_seed = 1;                   // seeds the choice of failing requests
  bool verbose = false;
  bool help = false;

  std::string UserId() const { return user_id.empty() ? "u-" + client_id : user_id; }
};

// Parses the arguments after the program name ("--name value" or
// "--name=value"). `env_secret` is the value of NIMB_DEVSERVER_CLIENT_SECRET,
// used when --client-secret is not given. Fails with a one-line message.
platform::Result<Options> ParseOptions(const std::vector<std::string>& args,
                                       const std::string& env_secret);

// The --help text.
std::string Usage();

}  // namespace devserver
