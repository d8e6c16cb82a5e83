// The image list and what it keeps for a running export.
#include "app/image_list.h"

#include <algorithm>

namespace app {
namespace {

using imagecore::Fail;

bool Lists(const std::map<std::string, std::string>& registry, const std::string& path) {
  return std::ranges::any_of(registry, [&](const auto& entry) { return entry.second == path; });
}

}  // namespace

bool ImageList::Add(const std::string& id, const std::string& path) {
  std::scoped_lock lock(mu);
  if (files.size() >= kMaxImages) return false;
  files.emplace(id, path);
  return true;
}

bool ImageList::Full() {
  std::scoped_lock lock(mu);
  return files.size() >= kMaxImages;
}

imagecore::Result<std::string> ImageList::Source(const std::string& id) {
  std::scoped_lock lock(mu);
  auto it = files.find(id);
  if (it == files.end()) return Fail("The image is no longer in the list");
  return it->second;
}

imagecore::Result<std::string> ImageList::ExportSource(const std::string& id) {
  std::scoped_lock lock(mu);
  for (const auto* registry : {&files, &keptForExport_}) {
    if (auto it = registry->find(id); it != registry->end()) return it->second;
  }
  return Fail("The image is no longer in the list");
}

std::string ImageList::Remove(const std::string& id) {
  std::scoped_lock lock(mu);
  std::string path;
  for (auto* registry : {&files, &keptForExport_}) {
    if (auto it = registry->find(id); it != registry->end()) {
      path = it->second;
      registry->erase(it);
    }
  }
  // The same file may be listed under another id.
  if (path.empty() || Lists(files, path) || Lists(keptForExport_, path)) return {};
  return path;
}

std::vector<std::string> ImageList::ForgetAll() {
  std::scoped_lock lock(mu);
  std::vector<std::string> forgotten;
  forgotten.reserve(files.size());
  // The new page starts with an empty list. A running export still finishes what it was asked.
  if (holding_) keptForExport_.merge(files);
  for (const auto& [id, path] : files) forgotten.push_back(path);
  files.clear();
  return forgotten;
}

void ImageList::HoldForExport() {
  std::scoped_lock lock(mu);
  holding_ = true;
}

void ImageList::ReleaseForExport() {
  std::scoped_lock lock(mu);
  holding_ = false;
  keptForExport_.clear();
}

}  // namespace app
