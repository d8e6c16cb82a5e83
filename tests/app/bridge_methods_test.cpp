// Every place outside the program that names the bridge's methods names those of its table: the
// reference and the page's typed facade all of them and no other; the page
// tests' fake bridges no other (a fake has a method once a test or the browser check calls it).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge/methods.h"

namespace {

using Names = std::vector<std::string>;

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(PICTAVO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Names Sorted(Names names) {
  std::ranges::sort(names);
  return names;
}

Names TableNames() {
  Names names;
  for (const app::BridgeMethod& m : app::BridgeMethods()) names.emplace_back(m.name);
  return Sorted(names);
}

// The part of `text` from the line `begin` to the next line `end` (both as whole lines).
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const size_t from = text.find("\n" + begin + "\n");
  if (from == std::string::npos) return {};
  const size_t body = from + begin.size() + 2;
  const size_t to = text.find("\n" + end, body);
  return text.substr(body, to == std::string::npos ? std::string::npos : to - body);
}

// The first capture of `pattern` on each line of `text`.
Names Captures(const std::string& text, const std::string& pattern) {
  Names names;
  const std::regex line(pattern);
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) names.push_back(m[1]);
  }
  return Sorted(names);
}

struct Listing {
  const char* file;
  const char* begin;    // the line that opens the list ("" for the whole file)
  const char* end;      // the start of the line that closes it
  const char* pattern;  // a line naming a method, the name captured
  bool all = true;      // every method of the table, not only no other
};

TEST(BridgeMethods, EveryListingNamesTheTablesMethods) {
  const Listing listings[] = {
      {"docs/bridge.md", "## Methods", "## ", R"(^\| `(\w+)` \|)"},
      {"frontend/src/lib/bridge.ts", "export interface AppBridge {", "}", R"(^  (\w+)\()"},
      {"frontend/tests/fakeBridge.ts", "  const App = {", "  };", R"(^    (\w+):)", false},
      {"frontend/browser/fake-bridge.js", "  const App = {", "  };", R"(^    (?:async )?(\w+)[:(])", false},
  };
  const Names table = TableNames();
  ASSERT_FALSE(table.empty());
  for (const Listing& l : listings) {
    const std::string text = ReadSource(l.file);
    ASSERT_FALSE(text.empty()) << l.file << " is missing";
    const std::string part = *l.begin ? Between(text, l.begin, l.end) : text;
    ASSERT_FALSE(part.empty()) << l.file << " has no line \"" << l.begin << "\"";
    const Names named = Captures(part, l.pattern);
    if (l.all) {
      EXPECT_EQ(named, table) << l.file;
    } else {
      Names unknown;
      std::ranges::set_difference(named, table, std::back_inserter(unknown));
      EXPECT_FALSE(named.empty()) << l.file << " names no method";
      EXPECT_EQ(unknown, Names{}) << l.file << " names methods the table does not have";
    }
  }
}

TEST(BridgeMethods, NamesAreFoundAndUnique) {
  const Names table = TableNames();
  EXPECT_EQ(std::ranges::adjacent_find(table), table.end());
  for (const std::string& name : table) EXPECT_EQ(app::FindBridgeMethod(name)->name, name);
  for (const char* unknown : {"", "preview", "Preview ", "toString"}) EXPECT_EQ(app::FindBridgeMethod(unknown), nullptr);
}

}  // namespace
