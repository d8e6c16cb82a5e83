// Wall-clock timing and medians shared by the benchmark tools.
#pragma once
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Times a single run on the steady clock, so system clock changes don't distort it.
inline double Seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy; 4, 1, 3, 2 gives 2.5.
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
