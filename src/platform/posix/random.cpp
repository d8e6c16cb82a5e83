#include "platform/random.h"

#include <sys/random.h>
#include <uuid/uuid.h>

namespace platform {

bool FillRandom(void* to, size_t bytes) {
  return ::getrandom(to, bytes, GRND_NONBLOCK) == static_cast<ssize_t>(bytes);
}

std::string RandomUuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace platform
