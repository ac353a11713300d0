// The data alone: the file's times can wait, which spares a metadata write.
#include <unistd.h>

#include "hl_client/data_sync.hpp"

namespace hl_client {

int data_sync(int fd) { return ::fdatasync(fd); }

}  // namespace hl_client
