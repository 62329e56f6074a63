// Placeholder until the transfer machinery lands: blocks are accepted and dropped.
#include "file_transfer.h"

namespace devlink {

int ft_recv_file_block(const ds_session *, const uint8_t *, size_t) { return 0; }
int ft_recv_mult_file_block(const ds_session *, const uint8_t *, size_t) { return 0; }
void ft_session_closed(int) {}
void ft_init() {}
void ft_deinit() {}

}  // namespace devlink
