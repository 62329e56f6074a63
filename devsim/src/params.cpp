// devsim module: params.  Filled in by its own change.
#include "devsim.h"

namespace devsim {

void install_params(Device &) {}

}  // namespace devsim
