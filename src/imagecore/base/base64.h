// Standard Base64 (RFC 4648, padded) and data URLs.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace imagecore {

std::string Base64(std::span<const uint8_t> bytes);
// "data:" + mime + ";base64," + Base64(bytes), built in one allocation.
std::string DataUrl(std::string_view mime, std::span<const uint8_t> bytes);

}  // namespace imagecore
