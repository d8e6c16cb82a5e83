#include "app/random_uuid.h"

#include <uuid/uuid.h>

namespace app {

std::string RandomUuid() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

}  // namespace app
