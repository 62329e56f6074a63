// devsim module: streams.  Filled in by its own change.
#include "devsim.h"

namespace devsim {

void install_streams(Device &) {}

}  // namespace devsim
