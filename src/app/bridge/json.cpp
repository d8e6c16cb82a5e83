// JSON forms of the bridge records: encoding with every key present, decoding by the bridge's
// strict type rules.
#include <limits>
#include <memory>
#include <utility>

#include "app/bridge/records.h"

namespace app {
namespace {

using imagecore::Fail;
using imagecore::Status;

Status WrongType(const char* expected, const std::string& where) {
  return Fail(where.empty() ? std::string("expected ") + expected : where + ": expected " + expected);
}

std::string At(const std::string& where, const std::string& key) { return where.empty() ? key : where + "." + key; }

Status Decode(const Json& j, std::string& out, const std::string& where) {
  if (j.is_null()) return out.clear(), Status{};
  if (!j.is_string()) return WrongType("a string", where);
  out = j.get_ref<const std::string&>();
  return {};
}

Status Decode(const Json& j, bool& out, const std::string& where) {
  if (j.is_null()) return out = false, Status{};
  if (!j.is_boolean()) return WrongType("true or false", where);
  out = j.get<bool>();
  return {};
}

// Only JSON integers that fit a signed 64-bit value; 1.5, 1e3 and "12" are refused.
Status Decode(const Json& j, int64_t& out, const std::string& where) {
  if (j.is_null()) return out = 0, Status{};
  if (j.is_number_integer() && !j.is_number_unsigned()) return out = j.get<int64_t>(), Status{};
  if (j.is_number_unsigned() && j.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
    return out = static_cast<int64_t>(j.get<uint64_t>()), Status{};
  return WrongType("a 64-bit integer", where);
}

Status Decode(const Json& j, Options& o, const std::string& where);
Status Decode(const Json& j, ExportVariant& v, const std::string& where);
Status Decode(const Json& j, ExportItem& v, const std::string& where);

template <class T>
Status Decode(const Json& j, std::vector<T>& out, const std::string& where) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return WrongType("an array", where);
  out.resize(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (auto s = Decode(j[i], out[i], where + "[" + std::to_string(i) + "]"); !s) return s;
  }
  return {};
}

// Decodes the keys present in `j` into the fields named by `fields`; others keep zero values.
template <class Fields>
Status DecodeObject(const Json& j, const std::string& where, Fields&& fields) {
  if (j.is_null()) return {};
  if (!j.is_object()) return WrongType("an object", where);
  return fields([&](const char* key, auto& field) -> Status {
    auto it = j.find(key);
    if (it == j.end()) return {};
    return Decode(*it, field, At(where, key));
  });
}

#define PICTAVO_FIELD(key, field) \
  if (auto s = get(key, field); !s) return s

Status Decode(const Json& j, Options& o, const std::string& where) {
  o = Options{};
  return DecodeObject(j, where, [&](auto get) -> Status {
    PICTAVO_FIELD("format", o.Format);
    PICTAVO_FIELD("quality", o.Quality);
    PICTAVO_FIELD("lossless", o.Lossless);
    PICTAVO_FIELD("width", o.Width);
    PICTAVO_FIELD("height", o.Height);
    PICTAVO_FIELD("upscale", o.Upscale);
    PICTAVO_FIELD("crop", o.Crop);
    PICTAVO_FIELD("cropWidth", o.CropWidth);
    PICTAVO_FIELD("cropHeight", o.CropHeight);
    PICTAVO_FIELD("anchor", o.Anchor);
    PICTAVO_FIELD("background", o.Background);
    PICTAVO_FIELD("flatten", o.Flatten);
    PICTAVO_FIELD("metadata", o.Metadata);
    PICTAVO_FIELD("padding", o.Padding);
    PICTAVO_FIELD("paddingColor", o.PaddingColor);
    return {};
  });
}

Status Decode(const Json& j, ExportVariant& v, const std::string& where) {
  v = ExportVariant{};
  return DecodeObject(j, where, [&](auto get) -> Status {
    PICTAVO_FIELD("key", v.Key);
    PICTAVO_FIELD("options", v.Options);
    return {};
  });
}

Status Decode(const Json& j, ExportItem& v, const std::string& where) {
  v = ExportItem{};
  return DecodeObject(j, where, [&](auto get) -> Status {
    PICTAVO_FIELD("id", v.ID);
    PICTAVO_FIELD("title", v.Title);
    return {};
  });
}

Status Decode(const Json& j, ExportRequest& r, const std::string& where) {
  r = ExportRequest{};
  return DecodeObject(j, where, [&](auto get) -> Status {
    PICTAVO_FIELD("items", r.Items);
    PICTAVO_FIELD("options", r.Options);
    PICTAVO_FIELD("directory", r.Directory);
    PICTAVO_FIELD("variants", r.Variants);
    return {};
  });
}

#undef PICTAVO_FIELD

}  // namespace

Json ToJson(const Options& o) {
  return Json{{"format", o.Format},     {"quality", o.Quality},       {"lossless", o.Lossless},
              {"width", o.Width},       {"height", o.Height},         {"upscale", o.Upscale},
              {"crop", o.Crop},         {"cropWidth", o.CropWidth},   {"cropHeight", o.CropHeight},
              {"anchor", o.Anchor},     {"background", o.Background}, {"flatten", o.Flatten},
              {"metadata", o.Metadata}, {"padding", o.Padding},       {"paddingColor", o.PaddingColor}};
}

namespace {

// An object with room for `keys` members. Growing, an ordered object copies its members instead
// of moving them (their keys are const): a data URL among them would be copied at each step.
Json ObjectWithRoom(size_t keys) {
  Json j = Json::object();
  j.get_ref<Json::object_t&>().reserve(keys);
  return j;
}

}  // namespace

Json ToJson(imagecore::Preview&& p) {
  Json j = ObjectWithRoom(5);
  j["url"] = std::move(p.URL);
  j["width"] = p.Width;
  j["height"] = p.Height;
  j["bytes"] = p.Bytes;
  j["filename"] = std::move(p.Filename);
  return j;
}

Json ToJson(ImportResult&& r) {
  Json items = Json::array();
  for (ImageItem& i : r.Items) {
    Json item = ObjectWithRoom(7);
    item["id"] = std::move(i.ID);
    item["name"] = std::move(i.Name);
    item["title"] = std::move(i.Title);
    item["width"] = i.Width;
    item["height"] = i.Height;
    item["bytes"] = i.Bytes;
    item["thumbnail"] = std::move(i.Thumbnail);
    items.push_back(std::move(item));
  }
  Json errors = Json::array();
  for (std::string& e : r.Errors) errors.push_back(std::move(e));
  Json j = ObjectWithRoom(2);
  j["items"] = std::move(items);
  j["errors"] = std::move(errors);
  return j;
}

Json ToJson(const ExportResult& r) {
  return Json{{"id", r.ID}, {"path", r.Path}, {"bytes", r.Bytes}, {"error", r.Error}, {"variant", r.Variant}};
}

Json ToJson(const std::vector<ExportResult>& results) {
  Json j = Json::array();
  for (const ExportResult& r : results) j.push_back(ToJson(r));
  return j;
}

Json ToJson(const Progress& p) { return Json{{"done", p.Done}, {"total", p.Total}, {"result", ToJson(p.Result)}}; }

Json ToJson(PreviewSet&& s) {
  Json variants = Json::array();
  for (VariantPreview& v : s.Variants) {
    Json entry = ObjectWithRoom(2);
    entry["key"] = std::move(v.Key);
    entry["preview"] = ToJson(std::move(v.Preview));
    variants.push_back(std::move(entry));
  }
  Json j = ObjectWithRoom(2);
  j["original"] = s.Original ? ToJson(std::move(*s.Original)) : Json(nullptr);
  j["variants"] = std::move(variants);
  return j;
}

namespace {

constexpr int kMaxJsonDepth = 64;

bool NestsWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

Json ParseJson(std::string_view text) {
  if (!NestsWithin(text, kMaxJsonDepth)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// The serializer's output straight into a stream (it hands over pieces of up to 512 bytes).
class FileOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit FileOutput(std::FILE* out) : out_(out) {}
  void write_character(char c) override { ok_ = std::fputc(c, out_) != EOF && ok_; }
  void write_characters(const char* s, std::size_t length) override {
    ok_ = std::fwrite(s, 1, length, out_) == length && ok_;
  }
  bool ok() const { return ok_; }

 private:
  std::FILE* out_;
  bool ok_ = true;
};

}  // namespace

// As Json::dump(-1, ' ', false, replace) does it, into the stream instead of a string.
bool DumpTo(std::FILE* out, const Json& j) {
  auto output = std::make_shared<FileOutput>(out);
  nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
  serializer.dump(j, false, false, 0);
  return output->ok();
}

Status FromJson(const Json& j, std::string& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, bool& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, int64_t& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, std::vector<std::string>& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, Options& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, ExportVariant& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, std::vector<ExportVariant>& out) { return Decode(j, out, ""); }
Status FromJson(const Json& j, ExportRequest& out) { return Decode(j, out, ""); }

}  // namespace app
