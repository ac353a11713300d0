// fsync on macOS leaves the data in the drive's cache; F_FULLFSYNC flushes that too. Some file
// systems (network ones) refuse it: fsync is what is left then.
#include <fcntl.h>
#include <unistd.h>

#include "hl_client/data_sync.hpp"

namespace hl_client {

int data_sync(int fd) { return ::fcntl(fd, F_FULLFSYNC) == 0 ? 0 : ::fsync(fd); }

}  // namespace hl_client
