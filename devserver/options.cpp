/*
 * Turns command-line arguments into an Options value that starts from the defaults in options.h,
 * and builds the help text from those same defaults. ParseOptions walks the arguments once, splits
 * flags into name and value, and passes them to Apply, which checks the value and stores it in the
 * matching field. The first refusal ends the parse and its error is returned, so a caller gets
 * complete settings or none. The client secret is settled only after the walk, since the
 * environment's value counts only when no flag gave one. A new flag needs a branch in Apply and a
 * row in Usage.
 */
#include "devserver/options.h"

#include <charconv>
#include <limits>
#include <string_view>

namespace devserver {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

// Both bounds are inclusive. std::from_chars takes a leading minus but no plus sign and no leading
// blanks, so "+5" and " 5" are refused.
Result<int64_t> ParseInt(std::string_view name, std::string_view text, int64_t min, int64_t max) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so "80x" yields 80 with `end` at the
  // "x"; comparing `end` with the end of the text refuses it. A number too large for int64_t
  // leaves `value` at 0, which a range starting at 0 would accept, hence the look at `ec`.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    return Error("invalid value \"" + std::string(text) + "\" for --" + std::string(name) +
                 ": want an integer from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

// A decimal fraction from 0 to 1 ("0.3", "1", "0").
Result<double> ParseRate(std::string_view name, std::string_view text) {
  double value = 0;
  // The fixed format knows no exponent: "1e-1" stops at the "e" and is refused as trailing text.
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  // std::from_chars also reads "nan", for which every ordering comparison is false: `value < 0`
  // would let it through, while `!(value >= 0)` refuses it.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(value >= 0) ||
      value > 1) {
    return Error("invalid value \"" + std::string(text) + "\" for --" + std::string(name) +
                 ": want a fraction from 0 to 1");
  }
  return value;
}

// "/api/" and "api" give "/api"; "/" and "" give "" (the service at the root).
std::string NormaliseBasePath(std::string_view path) {
  // Starting with a slash means the result has one whether or not the input did: "/api/" becomes
  // "//api/", then "/api/", then "/api". For "/" the last loop removes the remaining slash too,
  // leaving the empty text. Repeated slashes inside the path stay. Service::Handle appends its own
  // "/" to this prefix, so a trailing one here would keep ordinary paths from matching.
  std::string out = "/";
  out += path;
  while (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Stores one flag's value. Numbers are parsed and range-checked before the assignment, so a
// refused one leaves its field alone, and the bounds make the narrowing casts below lossless. A
// repeated flag overwrites the earlier value: the last one wins.
Status Apply(Options& o, std::string_view name, const std::string& value) {
  if (name == "listen") {
    o.listen = value;
  } else if (name == "port") {
    auto v = ParseInt(name, value, 0, 65535);
    if (!v) return v.error();
    o.port = static_cast<int>(*v);
  } else if (name == "data-dir") {
    if (value.empty()) return Error("--data-dir must not be empty");
    o.data_dir = value;
  } else if (name == "client-id") {
    if (value.empty()) return Error("--client-id must not be empty");
    o.client_id = value;
  } else if (name == "client-secret") {
    o.client_secret = platform::Secret(value);
  } else if (name == "user-id") {
    // Not checked here: an empty value falls back to the ID derived from the client ID, and main
    // tests the resulting name once parsing is done.
    o.user_id = value;
  } else if (name == "token-ttl") {
    auto v = ParseInt(name, value, 0, int64_t{10} * 365 * 24 * 3600);
    if (!v) return v.error();
    o.token_ttl = *v;
  } else if (name == "base-path") {
    o.base_path = NormaliseBasePath(value);
  } else if (name == "run-seconds") {
    auto v = ParseInt(name, value, 0, 24 * 3600);
    if (!v) return v.error();
    o.run_seconds = *v;
  } else if (name == "max-body") {
    // The shift must be done in 64 bits, as 1 << 40 does not fit an int; the bound is
    // 1,099,511,627,776 bytes.
    auto v = ParseInt(name, value, 1, int64_t{1} << 40);
    if (!v) return v.error();
    o.max_body = *v;
  } else if (name == "max-unzipped") {
    auto v = ParseInt(name, value, 1, int64_t{1} << 40);
    if (!v) return v.error();
    o.max_unzipped = *v;
  } else if (name == "workers") {
    auto v = ParseInt(name, value, 1, 1024);
    if (!v) return v.error();
    o.workers = static_cast<int>(*v);
  } else if (name == "read-timeout") {
    auto v = ParseInt(name, value, 1, 3600);
    if (!v) return v.error();
    o.read_timeout = *v;
  } else if (name == "head-timeout") {
    auto v = ParseInt(name, value, 1, 3600);
    if (!v) return v.error();
    o.head_timeout = *v;
  } else if (name == "idle-timeout") {
    auto v = ParseInt(name, value, 1, 3600);
    if (!v) return v.error();
    o.idle_timeout = *v;
  } else if (name == "latency-ms") {
    auto v = ParseInt(name, value, 0, 60 * 1000);
    if (!v) return v.error();
    o.latency_ms = *v;
  } else if (name == "fail-rate") {
    auto v = ParseRate(name, value);
    if (!v) return v.error();
    o.fail_rate = *v;
  } else if (name == "fail-seed") {
    auto v = ParseInt(name, value, 0, std::numeric_limits<int64_t>::max());
    if (!v) return v.error();
    // Negative seeds are refused above, so the conversion to unsigned keeps the number as typed.
    o.fail_seed = static_cast<uint64_t>(*v);
  } else {
    return Error("unknown flag: --" + std::string(name));
  }
  return platform::Ok();
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args, const std::string& env_secret) {
  Options o;
  bool secret_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after a help flag, so a bad argument later on the line still ends in an
      // error instead of the help.
      o.help = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      o.verbose = true;
      continue;
    }
    // No positional arguments exist, and a bare "--" is refused rather than taken as the end of
    // the flags.
    if (arg.substr(0, 2) != "--" || arg.size() == 2) {
      return Error("unexpected argument \"" + std::string(arg) + "\"");
    }
    std::string_view name = arg.substr(2);
    std::string value;
    // Only the first "=" splits, so "--client-secret=a=b" gives the value "a=b". The value must be
    // taken before `name` is shortened, because `eq` is an offset into the uncut text.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    } else {
      if (i + 1 >= args.size()) return Error("flag needs an argument: --" + std::string(name));
      // The next argument is the value whatever it looks like: "--listen --port" sets the address
      // to "--port". Advancing `i` keeps it from being read again as a flag.
      value = args[++i];
    }
    // Remembers that the flag was present, not that it held text: an explicitly empty secret is
    // then refused below instead of being replaced by the environment's.
    if (name == "client-secret") secret_given = true;
    if (Status s = Apply(o, name, value); !s) return s.error();
  }
  if (!secret_given) o.client_secret = platform::Secret(env_secret);
  // Checked after the loop because the flag may stand anywhere; asking for help works without a
  // secret.
  if (!o.help && o.client_secret.empty()) {
    return Error("a client secret is required: --client-secret or NIMB_DEVSERVER_CLIENT_SECRET");
  }
  return o;
}

std::string Usage() {
  // Defaults shown through `d` follow options.h by themselves. Those of --latency-ms, --fail-rate
  // and --fail-seed are written out in their rows and must be changed by hand along with the
  // fields.
  Options d;
  const std::pair<const char*, std::string> flags[] = {
      {"--listen ADDR", "address to listen on (default " + d.listen + ")"},
      {"--port N", "port, 0 picks a free one (default " + std::to_string(d.port) + ")"},
      {"--data-dir DIR", "where state is kept; survives restarts (default " + d.data_dir + ")"},
      {"--client-id ID", "the one client allowed to get tokens (default " + d.client_id + ")"},
      {"--client-secret S", "its secret (or NIMB_DEVSERVER_CLIENT_SECRET); required"},
      {"--user-id ID", "the user behind the client (default \"u-\" + client id)"},
      {"--token-ttl SECONDS",
       "lifetime of an access token (default " + std::to_string(d.token_ttl) + ")"},
      {"--base-path PATH", "prefix of the service operations (default " + d.base_path + ")"},
      {"--run-seconds N",
       "how long a flow run stays RUNNING (default " + std::to_string(d.run_seconds) + ")"},
      {"--max-body BYTES",
       "largest request body accepted (default " + std::to_string(d.max_body) + ")"},
      {"--max-unzipped BYTES", "largest total size an imported archive may unpack to (default " +
                                   std::to_string(d.max_unzipped) + ")"},
      {"--workers N", "connections served at once (default " + std::to_string(d.workers) + ")"},
      {"--read-timeout SEC", "drop a client silent this long amid a request (default " +
                                 std::to_string(d.read_timeout) + ")"},
      {"--head-timeout SEC", "drop a client whose request head takes this long in all (default " +
                                 std::to_string(d.head_timeout) + ")"},
      {"--idle-timeout SEC", "close a kept-alive connection idle this long (default " +
                                 std::to_string(d.idle_timeout) + ")"},
      {"--latency-ms N", "answer N milliseconds after a request is read (default 0)"},
      {"--fail-rate P", "fail a share P (0 to 1) of service requests (default 0)"},
      {"--fail-seed S", "seed of the choice of failures (default 1)"},
      {"-v, --verbose", "log request headers too (Authorization masked)"},
      {"-h, --help", "show this help"},
  };
  std::string text =
      "nimb-devserver: a local Nimb service for development and tests.\n\n"
      "Usage: nimb-devserver [flags]\n\nFlags:\n";
  for (const auto& [flag, help] : flags) {
    std::string name = flag;
    // Pads the flag to 22 columns: "--listen ADDR" has 13 characters and gets 9 spaces. A flag of
    // 22 or more gets a single space, since the unsigned subtraction would otherwise give no gap
    // or wrap to a huge count.
    text += "  " + name + std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') + help + "\n";
  }
  return text +
         "\nThe token endpoint is POST /token (client-credentials grant); the ready line\n"
         "\"listening on http://ADDR:PORT\" goes to standard output once the port is bound.\n"
         "A request chosen to fail (never one to the token endpoint) is answered, at\n"
         "random, 503 or with a body cut short; the choices repeat for the same seed\n"
         "and the same order of requests.\n";
}

}  // namespace devserver
