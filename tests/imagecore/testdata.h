// Locating the real sample files; tests that need one skip when the folder is absent.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

inline std::string TestData(const std::string& relative) {
  return (std::filesystem::path(PICTAVO_TESTDATA) / relative).string();
}

#define REQUIRE_TESTDATA(relative)                                                   \
  do {                                                                               \
    if (!std::filesystem::exists(TestData(relative)))                                \
      GTEST_SKIP() << "sample file missing: " << TestData(relative);                 \
  } while (0)
