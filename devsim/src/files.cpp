// devsim module: files.  Filled in by its own change.
#include "devsim.h"

namespace devsim {

void install_files(Device &) {}

}  // namespace devsim
