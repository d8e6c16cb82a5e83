// The list of accepted input formats and the texts made from it.
#include "imagecore/formats/input_formats.h"

#include <array>

namespace imagecore {
namespace {

constexpr std::string_view kJpegExtensions[] = {".jpg", ".jpeg"};
constexpr std::string_view kPngExtensions[] = {".png"};
constexpr std::string_view kWebPExtensions[] = {".webp"};

constexpr std::array kInputFormats{
    InputFormat{.label = "JPG", .mime = "image/jpeg", .extensions = kJpegExtensions},
    InputFormat{.label = "PNG", .mime = "image/png", .extensions = kPngExtensions},
    InputFormat{.label = "WebP", .mime = "image/webp", .extensions = kWebPExtensions},
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsLowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (LowerAscii(text[i]) != lower[i]) return false;
  return true;
}

}  // namespace

std::span<const InputFormat> InputFormats() { return kInputFormats; }

bool IsAcceptedExtension(std::string_view extension) {
  for (const InputFormat& format : kInputFormats)
    for (const std::string_view accepted : format.extensions)
      if (EqualsLowered(extension, accepted)) return true;
  return false;
}

std::string InputFilterName() {
  std::string name;
  for (const InputFormat& format : kInputFormats) {
    if (!name.empty()) name += ", ";
    name += format.label;
  }
  return name + " images";
}

std::string InputFilterPattern() {
  std::string pattern;
  for (const InputFormat& format : kInputFormats)
    for (const std::string_view extension : format.extensions) {
      if (!pattern.empty()) pattern += ';';
      pattern.append("*").append(extension);
    }
  return pattern;
}

std::string InputMimeTypes() {
  std::string types;
  for (const InputFormat& format : kInputFormats) types.append(format.mime).append(";");
  return types;
}

}  // namespace imagecore
