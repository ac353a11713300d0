#pragma once
// File modes as the POSIX tests check them: read without following a link, under a umask of
// the test's choosing.

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace hl_testsupport {

/// The mode of `path` itself (a link is not followed) as four octal digits, "absent" when
/// there is nothing there.
inline std::string mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "absent";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

/// `mode` as mode_of() writes it.
inline std::string octal(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

/// The process's umask set while it lives: 022 unless given, which most systems give.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask = 022) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace hl_testsupport
