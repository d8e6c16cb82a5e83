// The files a user may add, by the extension of their names: the import's check, the open
// dialog's filter and the desktop file's MimeType come from this one list. Which decoder reads
// a file is told by its content (probe.h); the extension only admits it.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace imagecore {

struct InputFormat {
  std::string_view label;                        // in the dialog's filter name
  std::string_view mime;                         // what the desktop offers the program for
  std::span<const std::string_view> extensions;  // with the dot, lower case
};

// In the order the dialog names them.
std::span<const InputFormat> InputFormats();

// Whether a name ending in `extension` (".JPG", ".webp"; any case) may be added.
bool IsAcceptedExtension(std::string_view extension);

// "JPG, PNG, WebP images" and "*.jpg;*.jpeg;*.png;*.webp": the open dialog's one filter.
std::string InputFilterName();
std::string InputFilterPattern();

// "image/jpeg;image/png;image/webp;": the desktop file's MimeType value.
std::string InputMimeTypes();

}  // namespace imagecore
