// The device core: listener, connections, heartbeats, login, command table.  Filled in by its own change.
#include "devsim.h"
