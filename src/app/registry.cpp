// The image registry and import: SelectImages, ImportPaths, RemoveImage and the look-up `source`.
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/app.h"
#include "imagecore/load.h"
#include "imagecore/thumbnail.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using imagecore::Fail;
using imagecore::Result;

std::string NewId() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path full = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) return Fail(ec.message());
  std::string text = full.lexically_normal().string();
  // "dir/" and "dir/." clean to a trailing separator; the folder itself is meant.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string extensionOf(const std::string& path) {
  const std::string base = BaseName(path);
  const size_t dot = base.find_last_of('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

Result<ImportResult> App::SelectImages() {
  Shell* shell = ctx.load();
  if (!shell) return Fail("The window is not ready");
  OpenDialogOptions options;
  options.title = "Select images";
  options.filters = {{"JPG, PNG, WebP images", "*.jpg;*.jpeg;*.png;*.webp"}};
  options.multiple = true;
  auto paths = shell->OpenMultipleFilesDialog(options);
  if (!paths) return std::unexpected(paths.error());
  return ImportPaths(*paths);
}

ImportResult App::ImportPaths(const std::vector<std::string>& given) {
  ImportResult result;
  size_t count = given.size();
  if (count > kMaxImages) {
    result.Errors.push_back("You can add up to 200 images at a time");
    count = kMaxImages;
  }
  for (size_t i = 0; i < count; ++i) {
    {
      std::scoped_lock lock(mu);
      if (files.size() >= kMaxImages) {
        result.Errors.push_back("The list holds up to 200 images. Export or remove images before adding more.");
        break;
      }
    }
    auto path = absolutePath(given[i]);
    if (!path) {
      result.Errors.push_back(path.error().message);
      continue;
    }
    const std::string base = BaseName(*path);
    const std::string ext = extensionOf(*path);
    const std::string lower = Lower(ext);
    if (lower != ".jpg" && lower != ".jpeg" && lower != ".png" && lower != ".webp") {
      result.Errors.push_back(base + ": unsupported format");
      continue;
    }
    auto image = imagecore::Load(*path);
    if (!image) {
      result.Errors.push_back(base + ": " + image.error().message);
      continue;
    }
    auto thumbnail = imagecore::Thumbnail(**image);
    if (!thumbnail) {
      result.Errors.push_back(thumbnail.error().message);
      continue;
    }
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) {
      result.Errors.push_back(std::error_code(errno, std::generic_category()).message());
      continue;
    }
    ImageItem item;
    item.ID = NewId();
    {
      std::scoped_lock lock(mu);
      files.emplace(item.ID, *path);
    }
    item.Name = base;
    item.Title = base.substr(0, base.size() - ext.size());
    item.Width = (*image)->width;
    item.Height = (*image)->height;
    item.Bytes = st.st_size;
    item.Thumbnail = std::move(*thumbnail);
    result.Items.push_back(std::move(item));
  }
  return result;
}

void App::RemoveImage(const std::string& id) {
  std::scoped_lock lock(mu);
  files.erase(id);
}

Result<std::string> App::source(const std::string& id) {
  std::scoped_lock lock(mu);
  auto it = files.find(id);
  if (it == files.end()) return Fail("The image is no longer in the list");
  return it->second;
}

}  // namespace app
