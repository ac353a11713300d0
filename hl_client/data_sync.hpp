#pragma once
// Forcing a file's data to the disk, as each system does it best.

namespace hl_client {

/// Returns once the data written to `fd` is on the disk: 0, or -1 with errno set.
int data_sync(int fd);

}  // namespace hl_client
