// The running program's file on Linux.
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>
#include <system_error>

#include "hl_core/platform.hpp"

namespace hl_core::platform {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return program;
}

void release_idle_memory() {
  release_free_memory();
  // The program's and its libraries' segments that are never written: the relocated read-only
  // data (RELRO) lies in a writable segment, and letting go of it would bring back the file's
  // unrelocated bytes. Other processes' mappings of a library are not touched.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        if (std::string_view(info->dlpi_name).find("linux-vdso") != std::string_view::npos) {
          return 0;
        }
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
          // A first or last page shared with a neighbouring segment stays.
          const std::uintptr_t start =
              (info->dlpi_addr + segment.p_vaddr + page - 1) & ~(page - 1);
          const std::uintptr_t end =
              (info->dlpi_addr + segment.p_vaddr + segment.p_memsz) & ~(page - 1);
          if (end <= start) continue;
          // Pages of a private file mapping that were never written come back from the file.
          madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
        }
        return 0;
      },
      nullptr);
}

}  // namespace hl_core::platform
