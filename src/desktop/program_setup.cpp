// The adapters and background tasks built into this program, as the setup hook uses them.

#include "desktop/setup.hpp"

namespace vq::desktop {

SetupParts program_setup() {
  SetupParts parts;
  return parts;
}

}  // namespace vq::desktop
