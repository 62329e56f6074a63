// devsim module: captures.  Filled in by its own change.
#include "devsim.h"

namespace devsim {

void install_captures(Device &) {}

}  // namespace devsim
