// Publishing a file under a free name: it appears whole and flushed, or not at all, and never
// replaces a file.
#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

namespace platform {

// The ways Publish writes a file, in the order it tries them; each is tried only when the file
// system refuses the one before.
enum class PublishWay { UnnamedTemporary, HiddenTemporaryLink, HiddenTemporaryRename, ExclusiveCreate };

struct Published {
  std::string path;
  PublishWay way = PublishWay::UnnamedTemporary;  // the one that wrote it
};

struct PublishFailure {
  std::string text;          // the system's text; empty when every name was taken
  bool namesTaken = false;
};

struct PublishRequest {
  std::string folder;                       // ends with a separator
  std::string stem;                         // the hidden temporary's name starts with it
  std::function<std::string(int)> nameAt;   // the n-th final path to try, 1 to names
  int names = 1;
  std::span<const uint8_t> bytes;
  PublishWay first = PublishWay::UnnamedTemporary;
  bool flush = true;                        // to the disk before the file gets its name
};

std::expected<Published, PublishFailure> Publish(const PublishRequest& request);

// Makes the names given in `folder` durable; failures are ignored.
void FlushFolder(const std::string& folder);

}  // namespace platform
