/*
 * Checks ReadYamlKeys, which flattens a YAML text into a map from dotted, lower-cased key paths to
 * the text of each leaf. The first test compares whole maps, so an extra or missing key fails just
 * as a wrong value does. The second covers texts that give no map and checks the messages, which
 * name a line, two clashing keys or the wrong kind of root.
 */
#include "cmd/config/yaml_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace cmd::config {
namespace {

using Keys = std::map<std::string, std::string>;

TEST(ReadYamlKeysTest, LeafKeysAsText) {
  struct Case {
    const char* name;
    const char* yaml;
    Keys want;
  };
  // An empty mapping gives no key, while a null, an empty value and a list each give a key with
  // empty text: in the null case a.l is expected but a.m is not.
  const Case cases[] = {
      {"nested and lower-cased",
       "Auth:\n  PROVIDER_URL: https://id/\n  Client_Id: abc\nlogger: {level: debug}\n",
       {{"auth.provider_url", "https://id/"},
        {"auth.client_id", "abc"},
        {"logger.level", "debug"}}},
      {"deeper nesting", "a: {b: {c: x}}\n", {{"a.b.c", "x"}}},
      {"numbers and booleans keep the text they were written with",
       "a: {i: 0123456789, lead: 00012345678, neg: -7, plus: +5, hex: 0x1F, oct: 0o17, f: 1.50, "
       "e: 1e3, t: True, no: false, inf: -.inf, big: 99999999999999999999}\n",
       {{"a.i", "0123456789"},
        {"a.lead", "00012345678"},
        {"a.neg", "-7"},
        {"a.plus", "+5"},
        {"a.hex", "0x1F"},
        {"a.oct", "0o17"},
        {"a.f", "1.50"},
        {"a.e", "1e3"},
        {"a.t", "True"},
        {"a.no", "false"},
        {"a.inf", "-.inf"},
        {"a.big", "99999999999999999999"}}},
      {"quoted and tagged scalars keep their text",
       "a: {i: '0x1F', f: \"1.50\", s: !!str true, w: yes, z: 0123abc}\n",
       {{"a.i", "0x1F"}, {"a.f", "1.50"}, {"a.s", "true"}, {"a.w", "yes"}, {"a.z", "0123abc"}}},
      {"null, lists and empty values",
       "a: {n: ~, u: null, q: 'null', e: , l: [1, 2], m: {}}\nplain: text\n",
       {{"a.n", ""}, {"a.u", ""}, {"a.q", "null"}, {"a.e", ""}, {"a.l", ""}, {"plain", "text"}}},
      {"empty document", "", {}},
      {"comments only", "# nothing here\n", {}},
  };
  for (const Case& c : cases) {
    auto keys = ReadYamlKeys(c.yaml);
    // Stops at a failed read, since the next line dereferences the result.
    ASSERT_TRUE(keys.ok()) << c.name << ": " << keys.error().message();
    EXPECT_EQ(*keys, c.want) << c.name;
  }
}

TEST(ReadYamlKeysTest, ErrorsNameThePosition) {
  auto broken = ReadYamlKeys("auth:\n  a: 1\n b: [\n");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(broken.error().message().rfind("line ", 0), 0u) << broken.error().message();
  EXPECT_EQ(broken.error().message().find("yaml-cpp"), std::string::npos);

  // Keys are matched without regard to case: two that differ only in case
  // would merge silently.
  auto twice = ReadYamlKeys("Auth: {client_id: a}\nauth: {client_id: b}\n");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "keys \"Auth\" and \"auth\" differ only in case");
  // Both clashing keys hold empty mappings, which give no leaves, so the clash must be found on
  // the mapping keys themselves.
  auto nested = ReadYamlKeys("contexts: {Up: {}, x: 1, up: {}}\n");
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error().message(),
            "keys \"contexts.Up\" and \"contexts.up\" differ only in case");

  auto list = ReadYamlKeys("- a\n- b\n");
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().message(), "the document is not a mapping");
}

}  // namespace
}  // namespace cmd::config
