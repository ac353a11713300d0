#pragma once
// The few operating-system calls the shared code needs, one implementation per platform
// (platform_posix.cpp with executable_linux.cpp or executable_macos.cpp, platform_windows.cpp),
// so that the shared files hold none. The Windows files' own needs: platform_windows.hpp.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace hl_core {

/// No home directory can be found for the user.
class HomeDirError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace platform {

int process_id();
/// The parent's process id; -1 where the system has no such notion to watch.
int parent_process_id();
/// Whether a process with this id is running now (of any user).
bool process_running(int pid);
/// Time since an arbitrary start that does not count time asleep (suspended): where the wall
/// clock moves past it, the machine slept.
std::chrono::microseconds monotonic_time();
/// Time since an arbitrary start that counts time asleep too (boot_clock_linux.cpp,
/// boot_clock_macos.cpp, platform_windows.cpp). Neither moves when the wall clock is set.
std::chrono::microseconds boot_time();
/// Broken-down local time of `time`.
std::tm local_time(std::time_t time);
/// A type's name as a reader wants it ("std::runtime_error").
std::string demangle(const char* name);
/// The type of the exception being handled, where the platform can tell; null otherwise.
const std::type_info* current_exception_type();
/// The running program's file, absent when it cannot be found.
std::optional<std::filesystem::path> executable_path();
/// The user's home directory: HOME (USERPROFILE on Windows) when set, else the user's entry in
/// the system's account database. Throws HomeDirError when there is neither: a shared
/// fallback such as /tmp would let another user plant files there.
std::filesystem::path home_dir();
/// The machine's host name, "unknown" when the system does not tell.
std::string host_name();
/// Hands the heap's free pages back to the system where the allocator keeps them (glibc), so a
/// long-running program's resident size falls back after a large, short-lived reply.
void release_free_memory();
/// release_free_memory(), and on Linux also lets go of the code and read-only data pages of the
/// program and its libraries: start-up and bursts of work touch most of them, an idle loop a
/// few, and they come back from the file as they are used again. For a program about to idle,
/// and now and then while it idles.
void release_idle_memory();

/// The program's arguments as UTF-8: on Windows read again from the system's UTF-16 command
/// line, since the `argv` of `main` is in the ANSI code page; elsewhere `argv` itself.
std::vector<std::string> utf8_arguments(int argc, char** argv);
/// Whether the program has a console window to write to: false on Windows for a program started
/// without one (as at log-on, through hl-launch.exe); true elsewhere.
bool has_console_window();
/// Writes UTF-8 `text` to `stream` (stdout or stderr) as it is: on Windows a console gets it
/// through the console's own wide call, since the C runtime would pass it through the ANSI
/// code page (a middle dot shown as two other characters); a pipe or a file gets the bytes.
/// False when the write failed (the reader of a pipe has gone).
bool write_text(std::FILE* stream, std::string_view text);
/// Text written to a console shows as UTF-8 (Windows; elsewhere it already does). The console's
/// own setting comes back when the program ends.
void use_utf8_console();

/// Calls `function(argument)` when the calling thread ends: the last registered first, as
/// destructors run; one registered while they run is called too.
void at_thread_exit(void (*function)(void*), void* argument);

/// Creates the folder `path`, whose parent exists, for the user alone (0700 on POSIX, whatever
/// the umask; on Windows the per-user folders already are). False when something is there
/// already. Throws std::filesystem::filesystem_error.
bool create_private_directory(const std::filesystem::path& path);
/// Creates `path` as an empty file for the user alone (0600 on POSIX, whatever the umask) when
/// nothing is there, so that whoever opens it next keeps that mode; what is there already gets
/// make_private. Throws std::filesystem::filesystem_error; on Windows does nothing.
void create_private_file(const std::filesystem::path& path);
/// Narrows the mode of a file or folder the programs made (an older version, under another
/// umask) to the user alone: group and others lose every right; with `owner_writes` the owner
/// may also read and write (0600, 0700). A symbolic link is never followed, and another user's
/// file, or anything that cannot be changed, is left as it is. Does nothing on Windows.
void make_private(const std::filesystem::path& path, bool owner_writes = false);
/// The permission bits of what `path` names itself (0644), a link not followed; absent when
/// nothing is there, and on Windows, whose files have none.
std::optional<unsigned> file_mode(const std::filesystem::path& path);

/// Calls `step` until it succeeds: on Windows a file being replaced cannot be opened, nor
/// replaced while someone reads it, and each side holds it for a moment only, so there it is
/// tried again for up to a second; elsewhere once. Whether it succeeded in the end.
bool retry_while_in_use(const std::function<bool()>& step);

}  // namespace platform
}  // namespace hl_core
