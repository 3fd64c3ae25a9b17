#include "cmd/config/setting_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace cmd::config {
namespace {

std::vector<std::string> ReadmeLines() {
  std::ifstream in(std::string(VEDOREZ_SOURCE_DIR) + "/README.md");
  EXPECT_TRUE(in) << "README.md not found";
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The rows of the README's table whose header is `header`.
std::vector<std::string> TableRows(const std::string& header) {
  const std::vector<std::string> lines = ReadmeLines();
  std::vector<std::string> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != header) continue;
    for (size_t j = i + 2; j < lines.size() && lines[j].starts_with("|"); ++j) {
      rows.push_back(lines[j]);
    }
  }
  return rows;
}

// The README's table of keys is this table, row for row: a key added,
// renamed or described anew without the other fails here.
TEST(SettingTableTest, ReadmeListsEveryKeyAsTheTableDoes) {
  std::vector<std::string> expected;
  for (const SettingSpec& setting : kSettingTable) {
    expected.push_back(
        "| `" + std::string(setting.key) + "` | " + (setting.per_context ? "yes" : "no") + " | `" +
        OverrideVariable(setting.key) + "` | " + std::string(setting.description) + " |");
  }
  EXPECT_EQ(TableRows("| Key | Per context | Override | Meaning |"), expected);
}

// Every VEDOREZ_ variable the program reads has its row in the README's
// table of the environment, and the table names no other.
TEST(SettingTableTest, ReadmeListsEveryProgramVariable) {
  std::vector<std::string> documented;
  for (const std::string& row : TableRows("| Variable | Effect |")) {
    if (row.starts_with("| `VEDOREZ_")) documented.push_back(row.substr(3, row.find('`', 3) - 3));
  }
  std::vector<std::string> read(std::begin(kVariables), std::end(kVariables));
  std::sort(documented.begin(), documented.end());
  std::sort(read.begin(), read.end());
  EXPECT_EQ(documented, read);
}

}  // namespace
}  // namespace cmd::config
