// Windows has no unnamed files: the first way is a hidden temporary (CREATE_NEW), written and
// flushed, then given the name by a hard link, or where the file system has none (FAT, exFAT)
// by a move that never replaces; where that too is refused, the name is created exclusively and
// filled. A file open elsewhere without sharing gives its own text.
#include "platform/publish.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/win32/text.h"

namespace platform {
namespace {

using Outcome = std::expected<Published, PublishFailure>;
using Attempt = std::optional<Outcome>;

std::unexpected<PublishFailure> Fail(DWORD code) {
  return std::unexpected(PublishFailure{.text = win32::ErrorText(code), .namesTaken = false});
}
std::unexpected<PublishFailure> FailWith(std::string text) {
  return std::unexpected(PublishFailure{.text = std::move(text), .namesTaken = false});
}
std::unexpected<PublishFailure> AllNamesTaken() {
  return std::unexpected(PublishFailure{.text = {}, .namesTaken = true});
}

bool Taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// The file system has no such call (hard links on FAT, exFAT, some network shares).
bool Refused(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

std::string RandomHex() {
  uint64_t value = 0;
  if (!FillRandom(&value, sizeof value))
    value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^ GetCurrentProcessId();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

HANDLE CreateNew(const std::wstring& path, DWORD attributes) {
  return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
}

// 0, or the error of writing all of `bytes` or of flushing them to the disk.
DWORD WriteAndFlush(HANDLE file, std::span<const uint8_t> bytes, bool flush) {
  for (size_t done = 0; done < bytes.size();) {
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, DWORD{1} << 30));
    DWORD wrote = 0;
    if (!WriteFile(file, bytes.data() + done, ask, &wrote, nullptr)) return GetLastError();
    if (wrote == 0) return ERROR_WRITE_FAULT;
    done += wrote;
  }
  if (flush && !FlushFileBuffers(file)) return GetLastError();
  return 0;
}

DWORD WriteAndClose(HANDLE file, std::span<const uint8_t> bytes, bool flush) {
  DWORD error = WriteAndFlush(file, bytes, flush);
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return error;
}

Attempt PublishHidden(const PublishRequest& r, bool link) {
  std::optional<std::wstring> temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temp = win32::SystemPath(r.folder + "." + r.stem.substr(0, 200) + "-" + RandomHex() + ".tmp");
    if (!temp) return FailWith(win32::kNotUtf8);
    file = CreateNew(*temp, FILE_ATTRIBUTE_HIDDEN);
    if (file == INVALID_HANDLE_VALUE && !Taken(GetLastError())) return Fail(GetLastError());
  }
  if (file == INVALID_HANDLE_VALUE) return Fail(ERROR_FILE_EXISTS);
  const auto failWith = [&](DWORD code) {
    DeleteFileW(temp->c_str());
    return Fail(code);
  };
  if (const DWORD error = WriteAndClose(file, r.bytes, r.flush)) return failWith(error);
  for (int n = 1; n <= r.names; ++n) {
    std::string path = r.nameAt(n);
    const auto wide = win32::SystemPath(path);
    if (!wide) {
      DeleteFileW(temp->c_str());
      return FailWith(win32::kNotUtf8);
    }
    if (link) {
      if (CreateHardLinkW(wide->c_str(), temp->c_str(), nullptr)) {
        SetFileAttributesW(wide->c_str(), FILE_ATTRIBUTE_NORMAL);  // the link shares the hidden flag
        DeleteFileW(temp->c_str());
        return Published{.path = std::move(path), .way = PublishWay::HiddenTemporaryLink};
      }
      const DWORD error = GetLastError();
      if (Taken(error)) continue;
      if (!Refused(error)) return failWith(error);
      link = false;  // no hard links here: move instead, this name and the next ones
    }
    // Without MOVEFILE_REPLACE_EXISTING a taken name fails, never replaced.
    if (MoveFileExW(temp->c_str(), wide->c_str(), MOVEFILE_WRITE_THROUGH)) {
      SetFileAttributesW(wide->c_str(), FILE_ATTRIBUTE_NORMAL);
      return Published{.path = std::move(path), .way = PublishWay::HiddenTemporaryRename};
    }
    const DWORD error = GetLastError();
    if (Taken(error)) continue;
    if (Refused(error)) {
      DeleteFileW(temp->c_str());
      return std::nullopt;
    }
    return failWith(error);
  }
  DeleteFileW(temp->c_str());
  return AllNamesTaken();
}

Outcome PublishExclusive(const PublishRequest& r) {
  for (int n = 1; n <= r.names; ++n) {
    std::string path = r.nameAt(n);
    const auto wide = win32::SystemPath(path);
    if (!wide) return FailWith(win32::kNotUtf8);
    const HANDLE file = CreateNew(*wide, FILE_ATTRIBUTE_NORMAL);
    if (file == INVALID_HANDLE_VALUE) {
      if (Taken(GetLastError())) continue;
      return Fail(GetLastError());
    }
    if (const DWORD error = WriteAndClose(file, r.bytes, r.flush)) {
      DeleteFileW(wide->c_str());
      return Fail(error);
    }
    return Published{.path = std::move(path), .way = PublishWay::ExclusiveCreate};
  }
  return AllNamesTaken();
}

}  // namespace

std::expected<Published, PublishFailure> Publish(const PublishRequest& request) {
  if (request.first <= PublishWay::HiddenTemporaryRename)
    if (Attempt published = PublishHidden(request, request.first <= PublishWay::HiddenTemporaryLink))
      return std::move(*published);
  return PublishExclusive(request);
}

// The names are in the file system's journal once the calls return: nothing to flush.
void FlushFolder(const std::string&) {}

}  // namespace platform
