// Hooks of the file-transfer machinery into the session core.  Internal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session.h"

namespace devlink {

// Receive thread: a type 3 packet with command 2 (single file) or 3 (multi-file).
// A negative result ends the session.
int ft_recv_file_block(const ds_session *d, const uint8_t *data, size_t len);
int ft_recv_mult_file_block(const ds_session *d, const uint8_t *data, size_t len);

// Session close, with the file lock held: stop the slot's uploads and close its download files.
void ft_session_closed(int parent_id);

// Library start and stop.
void ft_init();
void ft_deinit();

}  // namespace devlink
