// The store of finished encodes: an ordered map for look-ups by key and by file, a list for
// the order of use.
#include "app/encode_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace app {
namespace {

// Beside the picture's bytes: the key (path, options) and the map and list nodes.
constexpr size_t kEntryOverhead = 512;

}  // namespace

namespace {

// Copies smaller than this stay on the heap: a page of their own would waste more than they
// hold, and they are too small to pin much.
constexpr size_t kMappedFrom = 64 << 10;

}  // namespace

KeptBytes::KeptBytes(std::span<const uint8_t> bytes) : size_(bytes.size()) {
  if (size_ >= kMappedFrom) {
    void* pages = platform::MapPages(size_);
    if (!pages) throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(pages);
    const size_t page = platform::PageSize();
    mapped_ = (size_ + page - 1) / page * page;
  } else {
    data_ = new uint8_t[size_ ? size_ : 1];
  }
  std::memcpy(data_, bytes.data(), size_);
}

KeptBytes::~KeptBytes() {
  if (!data_) return;  // moved from
  if (mapped_) {
    platform::UnmapPages(data_, mapped_);
  } else {
    delete[] data_;
  }
}

StoredPtr Keepable(std::span<const uint8_t> bytes, int64_t width, int64_t height) noexcept try {
  return std::make_shared<const StoredPicture>(StoredPicture{KeptBytes(bytes), width, height});
} catch (const std::bad_alloc&) {
  return nullptr;  // the store does without it
}

StoredPtr Keepable(const imagecore::Rendered& rendered) noexcept {
  return Keepable(rendered.untitled(), rendered.width, rendered.height);
}

// 512 MB holds the seven default JPG versions of some 60 photos of 20 MP (more in WebP), more
// than a user looks through between two exports, and the original's PNG of the current one. A
// quarter of the memory leaves room on small machines for the work itself: a 40 MP source is
// 160 MB decoded, its original's data URL 56 MB, each version a raster of its own.
size_t EncodeStore::DefaultBound() {
  constexpr size_t kMost = size_t{512} << 20;
  const uint64_t physical = platform::PhysicalMemory();
  if (physical == 0) return kMost;
  return std::min(kMost, static_cast<size_t>(physical / 4));
}

EncodeStore::EncodeStore(size_t bound) : bound_(bound) {}

StoredPtr EncodeStore::Find(const std::string& path, const FileState& state, const imagecore::Options& options) {
  std::scoped_lock lock(mu_);
  return FindLocked(Key{path, state, options});
}

StoredPtr EncodeStore::FindOriginal(const std::string& path, const FileState& state) {
  std::scoped_lock lock(mu_);
  return FindLocked(Key{path, state, std::nullopt});
}

void EncodeStore::Put(const std::string& path, const FileState& state, const imagecore::Options& options,
                      StoredPtr picture) {
  std::scoped_lock lock(mu_);
  PutLocked(Key{path, state, options}, std::move(picture));
}

void EncodeStore::PutOriginal(const std::string& path, const FileState& state, StoredPtr picture) {
  std::scoped_lock lock(mu_);
  PutLocked(Key{path, state, std::nullopt}, std::move(picture));
}

bool EncodeStore::Holds(const std::string& path, const FileStamp& stamp) const {
  std::scoped_lock lock(mu_);
  if (source_ && source_->path == path && source_->state.stamp == stamp) return true;
  auto [it, end] = entries_.equal_range(std::string_view(path));
  return std::any_of(it, end, [&](const auto& entry) { return entry.first.state.stamp == stamp; });
}

void EncodeStore::Restate(const std::string& path, const std::optional<FileState>& state) {
  std::optional<Source> dropped;  // freed after the lock is released
  std::scoped_lock lock(mu_);
  auto [it, end] = entries_.equal_range(std::string_view(path));
  while (it != end) {
    auto next = std::next(it);
    if (!state || it->first.state != *state) EraseLocked(it);
    it = next;
  }
  if (source_ && source_->path == path && (!state || source_->state != *state)) dropped = std::exchange(source_, {});
}

void EncodeStore::Forget(const std::string& path) { Restate(path, std::nullopt); }

void EncodeStore::KeepSource(const std::string& path, const FileState& state, imagecore::ImagePtr image) {
  std::optional<Source> replaced;  // freed after the lock is released
  std::scoped_lock lock(mu_);
  if (bound_ > 0) replaced = std::exchange(source_, Source{path, state, std::move(image)});
}

imagecore::ImagePtr EncodeStore::KeptSource(const std::string& path, const FileState& state) {
  std::scoped_lock lock(mu_);
  if (!source_ || source_->path != path || source_->state != state) return nullptr;
  ++sourceHits_;
  return source_->image;
}

void EncodeStore::SetBound(size_t bytes) {
  std::optional<Source> dropped;  // freed after the lock is released
  std::scoped_lock lock(mu_);
  bound_ = bytes;
  EvictLocked();
  if (bound_ == 0) std::swap(dropped, source_);
}

size_t EncodeStore::bound() const {
  std::scoped_lock lock(mu_);
  return bound_;
}

size_t EncodeStore::bytes() const {
  std::scoped_lock lock(mu_);
  return bytes_;
}

size_t EncodeStore::count() const {
  std::scoped_lock lock(mu_);
  return entries_.size();
}

size_t EncodeStore::hits() const {
  std::scoped_lock lock(mu_);
  return hits_;
}

size_t EncodeStore::sourceHits() const {
  std::scoped_lock lock(mu_);
  return sourceHits_;
}

StoredPtr EncodeStore::FindLocked(const Key& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  uses_.splice(uses_.begin(), uses_, it->second.use);
  ++hits_;
  return it->second.picture;
}

void EncodeStore::PutLocked(Key key, StoredPtr picture) {
  if (!picture) return;
  const size_t cost = picture->bytes.footprint() + key.path.size() + kEntryOverhead;
  if (cost > bound_) return;
  auto [it, added] = entries_.try_emplace(std::move(key));
  if (added) {
    uses_.push_front(it);
    it->second.use = uses_.begin();
  } else {
    bytes_ -= it->second.cost;
    uses_.splice(uses_.begin(), uses_, it->second.use);
  }
  it->second.picture = std::move(picture);
  it->second.cost = cost;
  bytes_ += cost;
  EvictLocked();
}

void EncodeStore::EraseLocked(Map::iterator it) {
  bytes_ -= it->second.cost;
  uses_.erase(it->second.use);
  entries_.erase(it);
}

void EncodeStore::EvictLocked() {
  while (bytes_ > bound_ && !uses_.empty()) EraseLocked(uses_.back());
}

}  // namespace app
