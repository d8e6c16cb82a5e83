#include "platform/random.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <random>

namespace platform {

bool FillRandom(void* to, size_t bytes) {
  return BCryptGenRandom(nullptr, static_cast<PUCHAR>(to), static_cast<ULONG>(bytes),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

std::string RandomUuid() {
  uint8_t raw[16];
  if (!FillRandom(raw, sizeof raw)) {
    std::random_device device;
    for (uint8_t& byte : raw) byte = static_cast<uint8_t>(device());
  }
  raw[6] = static_cast<uint8_t>((raw[6] & 0x0F) | 0x40);  // version 4: random
  raw[8] = static_cast<uint8_t>((raw[8] & 0x3F) | 0x80);  // the standard's variant
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", raw[0], raw[1], raw[2],
                raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14],
                raw[15]);
  return text;
}

}  // namespace platform
