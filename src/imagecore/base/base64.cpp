// Standard Base64 with padding, written straight into the data URL's one buffer.
#include "imagecore/base/base64.h"

#include <algorithm>

namespace imagecore {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

void EncodeInto(std::span<const uint8_t> in, char* out) {
  size_t i = 0;
  const size_t whole = in.size() / 3 * 3;
  for (; i < whole; i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[0] = kAlphabet[v >> 18];
    out[1] = kAlphabet[(v >> 12) & 63];
    out[2] = kAlphabet[(v >> 6) & 63];
    out[3] = kAlphabet[v & 63];
    out += 4;
  }
  const size_t rest = in.size() - whole;
  if (rest == 0) return;
  const uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
  out[0] = kAlphabet[v >> 18];
  out[1] = kAlphabet[(v >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
  out[3] = '=';
}

// Allocates once and encodes after `prefix`; the strings can be tens of megabytes.
// (Not resize_and_overwrite: libstdc++ 12 sets a wrong length with it.)
std::string Encode(std::string_view prefix, std::span<const uint8_t> bytes) {
  std::string out(prefix.size() + EncodedSize(bytes.size()), '\0');
  std::copy(prefix.begin(), prefix.end(), out.data());
  EncodeInto(bytes, out.data() + prefix.size());
  return out;
}

}  // namespace

std::string Base64(std::span<const uint8_t> bytes) { return Encode({}, bytes); }

std::string DataUrl(std::string_view mime, std::span<const uint8_t> bytes) {
  std::string prefix = "data:";
  prefix.append(mime).append(";base64,");
  return Encode(prefix, bytes);
}

}  // namespace imagecore
