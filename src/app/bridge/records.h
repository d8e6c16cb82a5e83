// The records that travel through the bridge as JSON, and their JSON forms.
// Encoding writes every key; decoding follows the bridge rules: missing key or null → zero
// value, unknown keys ignored, wrong JSON type → error (the method is then not called).
#pragma once
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/base/error.h"
#include "imagecore/pipeline/options.h"
#include "imagecore/pipeline/preview.h"

namespace app {

using Json = nlohmann::ordered_json;
using imagecore::Options;

struct ImageItem {
  std::string ID;         // "id"
  std::string Name;       // "name"
  std::string Title;      // "title"
  int64_t Width = 0;      // "width"
  int64_t Height = 0;     // "height"
  int64_t Bytes = 0;      // "bytes"
  std::string Thumbnail;  // "thumbnail"
};

struct ImportResult {
  std::vector<ImageItem> Items;     // "items"
  std::vector<std::string> Errors;  // "errors"
};

struct ExportItem {
  std::string ID;     // "id"
  std::string Title;  // "title"
};

struct ExportVariant {
  std::string Key;             // "key"
  imagecore::Options Options;  // "options"
};

struct ExportRequest {
  std::vector<ExportItem> Items;        // "items"
  imagecore::Options Options;           // "options": used only without variants
  std::string Directory;                // "directory"
  std::vector<ExportVariant> Variants;  // "variants"
};

// Every field has an initialiser, so that g++ 12 takes a designated initialiser's omissions as meant.
struct ExportResult {
  std::string ID{};       // "id"
  std::string Path{};     // "path"
  int64_t Bytes = 0;      // "bytes"
  std::string Error{};    // "error"
  std::string Variant{};  // "variant"
};

struct Progress {
  int64_t Done = 0;     // "done"
  int64_t Total = 0;    // "total"
  ExportResult Result;  // "result"
};

struct VariantPreview {
  std::string Key;             // "key"
  imagecore::Preview Preview;  // "preview"
};

struct PreviewSet {
  std::optional<imagecore::Preview> Original;  // "original": null when not asked for
  std::vector<VariantPreview> Variants;        // "variants"
};

// Encoding. The rvalue forms move the (large) data URLs into the JSON value.
// Parses JSON text from outside; a discarded value (is_discarded()) when it is not JSON or
// nests deeper than any bridge record does (the parser and copies recurse per level).
Json ParseJson(std::string_view text);

// The JSON text of `j`. Never throws: text that is not valid UTF-8 (a file name from an old
// archive) is written with U+FFFD, so an answer or an event always goes out.
std::string Dump(const Json& j);
// The same text written to `out` as it is made, never held whole: an answer may carry a GB of
// data URLs. Returns false when a write failed.
bool DumpTo(std::FILE* out, const Json& j);

Json ToJson(const Options& o);
Json ToJson(imagecore::Preview&& p);
Json ToJson(ImportResult&& r);
Json ToJson(const ExportResult& r);
Json ToJson(const std::vector<ExportResult>& results);
Json ToJson(const Progress& p);
Json ToJson(PreviewSet&& s);

// Decoding; the error text names the key that had the wrong type.
imagecore::Status FromJson(const Json& j, std::string& out);
imagecore::Status FromJson(const Json& j, bool& out);
imagecore::Status FromJson(const Json& j, int64_t& out);
imagecore::Status FromJson(const Json& j, std::vector<std::string>& out);
imagecore::Status FromJson(const Json& j, Options& out);
imagecore::Status FromJson(const Json& j, ExportVariant& out);
imagecore::Status FromJson(const Json& j, std::vector<ExportVariant>& out);
imagecore::Status FromJson(const Json& j, ExportRequest& out);

}  // namespace app
