/*
 * Opens, writes and closes the note file through the Win32 API, turning failures into
 * std::system_error. The File that open_file returns is owned by the note and goes back to
 * close_file; between the two, write_at returns only after the data has been flushed.
 */
#include <windows.h>

#include <system_error>

#include "hl_client/stretch_note.hpp"

namespace hl_client {

class StretchNote::File {
 public:
  std::filesystem::path path;
  HANDLE handle = INVALID_HANDLE_VALUE;

  // Must directly follow the failed call, since a later one can overwrite the last error.
  [[noreturn]] void fail(const char* what) const {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            std::string(what) + " " + path.string());
  }
};

StretchNote::File* StretchNote::open_file(const std::filesystem::path& path) {
  auto file = std::make_unique<File>();
  file->path = path;
  // Shared as a POSIX file is: a queue that replaces another may open it before the old
  // one's handle is closed.
  file->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH,
                             nullptr);
  if (file->handle == INVALID_HANDLE_VALUE) file->fail("cannot open");
  return file.release();
}

void StretchNote::close_file(File* file) {
  if (file->handle != INVALID_HANDLE_VALUE) CloseHandle(file->handle);
  delete file;
}

void StretchNote::write_at(File& file, const char* bytes, std::size_t size,
                           std::uint64_t offset) {
  // Gives the position for this one write, so the handle's own file pointer need not be moved
  // first: 65536 becomes Offset 65536, OffsetHigh 0.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(file.handle, bytes, static_cast<DWORD>(size), &written, &at) ||
      written != size) {
    file.fail("cannot write");
  }
  if (!FlushFileBuffers(file.handle)) file.fail("cannot write to disk");
}

}  // namespace hl_client
