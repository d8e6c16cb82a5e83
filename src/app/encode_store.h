// The store of finished encodes: the pictures previews and exports made, kept in memory under
// everything their bytes depend on, so that the same version of the same file state is encoded
// once; and the last decoded source, so that it is decoded once.
#pragma once
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/file_stamp.h"
#include "imagecore/base/image.h"
#include "imagecore/pipeline/options.h"
#include "imagecore/pipeline/versions.h"

namespace app {

// A copy of some bytes kept for long, in pages of its own: they go back to the system when
// it is dropped, and leave no holes among the heap blocks the work in between allocates (the
// programs keep freed blocks of up to 128 MB in the heap, which long-lived pictures scattered
// over it would pin).
class KeptBytes {
 public:
  explicit KeptBytes(std::span<const uint8_t> bytes);  // throws std::bad_alloc
  ~KeptBytes();
  KeptBytes(KeptBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  KeptBytes& operator=(KeptBytes&&) = delete;

  operator std::span<const uint8_t>() const { return {data_, size_}; }
  size_t size() const { return size_; }
  size_t footprint() const { return mapped_ ? mapped_ : size_; }  // what it takes from memory

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // 0: a small copy on the heap
};

// What an encoder made, before any title: a version's JPG or WebP picture (TitleFile makes
// the file from it) or the original's PNG. width × height are the encoded image's.
struct StoredPicture {
  KeptBytes bytes;
  int64_t width = 0, height = 0;
};
using StoredPtr = std::shared_ptr<const StoredPicture>;

// A copy of `bytes` fit to be kept, or null when there is no memory for it.
StoredPtr Keepable(std::span<const uint8_t> bytes, int64_t width, int64_t height) noexcept;
// A rendered version's picture before the title, or null.
StoredPtr Keepable(const imagecore::Rendered& rendered) noexcept;

// Pictures are keyed by the source's path and state (stamp and the hash of the bytes they were
// made from) and the version's options after sourceOptions (the original's PNG has a key of
// its own). Their bytes together stay within a bound, the least recently used going first; a
// source without a trusted stamp has nothing kept. The title is not in the key: the stored
// picture has none, the caller titles it.
//
// Threads: any method on any thread. One lock of its own, taken alone: nothing is locked or
// called while it is held. Handed-out pictures and rasters stay valid after eviction.
class EncodeStore {
 public:
  // 512 MB, or a quarter of the memory where that is less.
  static size_t DefaultBound();
  explicit EncodeStore(size_t bound = DefaultBound());

  // The picture of version `options` of `path` in `state`, or null.
  StoredPtr Find(const std::string& path, const FileState& state, const imagecore::Options& options);
  // The original's PNG, or null.
  StoredPtr FindOriginal(const std::string& path, const FileState& state);
  // Keeps a picture made from `path` in `state` (a picture larger than the bound is not kept);
  // older ones are dropped while the bound is exceeded.
  void Put(const std::string& path, const FileState& state, const imagecore::Options& options, StoredPtr picture);
  void PutOriginal(const std::string& path, const FileState& state, StoredPtr picture);

  // Whether anything, a picture or the kept raster, is kept of `path` with `stamp`: only then
  // need its bytes be hashed to tell its state.
  bool Holds(const std::string& path, const FileStamp& stamp) const;
  // `path` is now in `state`, or in none that can be trusted: what was kept of its other states
  // is dropped.
  void Restate(const std::string& path, const std::optional<FileState>& state);
  // Drops everything kept of `path`.
  void Forget(const std::string& path);

  // The last decoded source: one raster, outside the bound, replaced by the next one kept.
  void KeepSource(const std::string& path, const FileState& state, imagecore::ImagePtr image);
  // The kept raster when it was decoded from `path` in `state`, else null.
  imagecore::ImagePtr KeptSource(const std::string& path, const FileState& state);

  // Drops the least recently used pictures at once if needed. A bound of 0 turns the store
  // off: nothing is kept, not even the source.
  void SetBound(size_t bytes);
  size_t bound() const;
  size_t bytes() const;  // what the kept pictures count against the bound
  size_t count() const;
  // How many look-ups found a picture, and a kept raster, so far.
  size_t hits() const;
  size_t sourceHits() const;

 private:
  struct Key {
    std::string path;
    FileState state;
    std::optional<imagecore::Options> version;  // none: the original's PNG
    auto operator<=>(const Key&) const = default;
  };
  // By path first, so that the entries of one file lie together (found by the path alone).
  struct KeyOrder {
    using is_transparent = void;
    bool operator()(const Key& a, const Key& b) const { return a < b; }
    bool operator()(const Key& a, std::string_view path) const { return a.path < path; }
    bool operator()(std::string_view path, const Key& b) const { return path < b.path; }
  };
  struct Entry;
  using Map = std::map<Key, Entry, KeyOrder>;
  struct Entry {
    StoredPtr picture;
    size_t cost = 0;
    std::list<Map::iterator>::iterator use;  // its place in uses_
  };

  StoredPtr FindLocked(const Key& key);
  void PutLocked(Key key, StoredPtr picture);
  void EraseLocked(Map::iterator it);
  void EvictLocked();

  mutable std::mutex mu_;
  size_t bound_;
  size_t bytes_ = 0;
  size_t hits_ = 0;
  size_t sourceHits_ = 0;
  Map entries_;
  std::list<Map::iterator> uses_;  // most recently used first
  struct Source {
    std::string path;
    FileState state;
    imagecore::ImagePtr image;
  };
  std::optional<Source> source_;
};

}  // namespace app
