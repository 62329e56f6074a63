// The third transport type is recognised and refused.
#include "transport.h"

namespace devlink {

int lmj_p2p_init() { return -1; }

}  // namespace devlink
