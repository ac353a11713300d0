#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "hl_client/data_sync.hpp"
#include "hl_client/stretch_note.hpp"
#include "hl_core/platform.hpp"

namespace hl_client {

class StretchNote::File {
 public:
  std::filesystem::path path;
  int fd = -1;
  bool direct = false;
  std::size_t block = 512;  // the sector size direct writes are rounded to

  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " " + path.string());
  }

  void open(bool past_cache) {
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
#ifdef O_DIRECT
    if (past_cache) flags |= O_DIRECT;
#endif
    fd = ::open(path.c_str(), flags, 0600);
    direct = past_cache && fd >= 0;
  }
};

StretchNote::File* StretchNote::open_file(const std::filesystem::path& path) {
  // An older version made it as the umask said.
  hl_core::platform::make_private(path);
  auto file = std::make_unique<File>();
  file->path = path;
#ifdef O_DIRECT
  // Past the page cache a note costs its sectors; through it, a whole page and later the
  // file system's journal. Not every file system takes it (a memory one does not).
  file->open(true);
#endif
  if (file->fd < 0) file->open(false);
  if (file->fd < 0) file->fail("cannot open");
  return file.release();
}

void StretchNote::close_file(File* file) {
  if (file->fd >= 0) ::close(file->fd);
  delete file;
}

void StretchNote::write_at(File& file, const char* bytes, std::size_t size,
                           std::uint64_t offset) {
  for (;;) {
    const std::size_t length = file.direct ? (size + file.block - 1) / file.block * file.block
                                           : size;
    const auto written = ::pwrite(file.fd, bytes, length, static_cast<off_t>(offset));
    if (written == static_cast<ssize_t>(length)) break;
    if (written >= 0) {
      errno = ENOSPC;
      file.fail("cannot write all of");
    }
    if (errno == EINTR) continue;
    if (errno != EINVAL || !file.direct) file.fail("cannot write");
    // Sectors larger than assumed, then no direct writes at all.
    if (file.block < 4096) {
      file.block = 4096;
    } else {
      ::close(file.fd);
      file.open(false);
      if (file.fd < 0) file.fail("cannot open");
    }
  }
  if (data_sync(file.fd) != 0) file.fail("cannot write to disk");
}

}  // namespace hl_client
