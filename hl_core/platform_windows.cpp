// Windows.
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"

namespace hl_core::platform {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  std::wstring out(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), static_cast<int>(out.size()));
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int size = static_cast<int>(utf16.size());
  std::string out(WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr),
                  '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), static_cast<int>(out.size()),
                      nullptr, nullptr);
  return out;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int k = 0; k < count; ++k) out.push_back(narrow(wide[k]));
  LocalFree(wide);
  return out;
}

namespace {
UINT g_console_output_page = 0;
}  // namespace

void use_utf8_console() {
  if (g_console_output_page != 0) return;
  g_console_output_page = GetConsoleOutputCP();
  if (g_console_output_page == 0 || g_console_output_page == CP_UTF8) return;
  SetConsoleOutputCP(CP_UTF8);
  std::atexit([] { SetConsoleOutputCP(g_console_output_page); });
}

bool write_text(std::FILE* stream, std::string_view text) {
  std::fflush(stream);
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    const std::wstring wide = widen(text);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
           FALSE;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  return std::fflush(stream) == 0 && !std::ferror(stream);
}

bool has_console_window() { return GetConsoleWindow() != nullptr; }

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

// A Windows process is not handed to another parent when its own ends.
int parent_process_id() { return -1; }

bool process_running(int pid) {
  if (pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) != FALSE && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

std::chrono::microseconds monotonic_time() {
  // The steady clock here goes on in sleep; this one does not. In units of 100 ns.
  ULONGLONG ticks = 0;
  QueryUnbiasedInterruptTime(&ticks);
  return std::chrono::microseconds(static_cast<std::int64_t>(ticks / 10));
}

std::chrono::microseconds boot_time() {
  // The same interrupt timer with the time asleep in it; in milliseconds, ticking every 16 or so.
  return std::chrono::milliseconds(static_cast<std::int64_t>(GetTickCount64()));
}

std::tm local_time(std::time_t time) {
  std::tm local{};
  localtime_s(&local, &time);
  return local;
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path home_dir() {
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (home != nullptr && *home != L'\0') return home;
  throw HomeDirError("Cannot find the home directory: USERPROFILE is not set");
}

void release_free_memory() {}

void release_idle_memory() {}

// The DNS name, as the server and other programs know the machine: the NetBIOS name is
// upper-case and cut at 15 characters.
std::string host_name() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNameDnsHostname, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || !GetComputerNameExW(ComputerNameDnsHostname, name.data(), &size)) {
    return "unknown";
  }
  name.resize(size);
  return name.empty() ? "unknown" : narrow(name);
}

namespace {

struct ExitCall {
  void (*function)(void*);
  void* argument;
};

void WINAPI run_exit_calls(void* calls);

DWORD exit_calls_slot() {
  static const DWORD index = FlsAlloc(run_exit_calls);
  if (index == FLS_OUT_OF_INDEXES) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "No fiber-local slot left for the calls at a thread's end");
  }
  return index;
}

// Fiber-local storage's callback runs as the thread ends, from the value itself: it needs
// none of the thread-local storage that may be gone by then. The last registered runs first,
// as destructors do; one that reaches another object for the first time registers it in the
// same list (the slot points at it again meanwhile), which then runs it too.
void WINAPI run_exit_calls(void* calls) {
  auto* list = static_cast<std::vector<ExitCall>*>(calls);
  const DWORD index = exit_calls_slot();
  FlsSetValue(index, list);
  while (!list->empty()) {
    const ExitCall call = list->back();
    list->pop_back();
    call.function(call.argument);
  }
  FlsSetValue(index, nullptr);
  delete list;
}

}  // namespace

void at_thread_exit(void (*function)(void*), void* argument) {
  const DWORD index = exit_calls_slot();
  auto* list = static_cast<std::vector<ExitCall>*>(FlsGetValue(index));
  if (list == nullptr) {
    list = new std::vector<ExitCall>;
    FlsSetValue(index, list);
  }
  list->push_back({function, argument});
}

// The per-user folders are the user's alone already, and what is made in them inherits that.
bool create_private_directory(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::create_directory(path, error)) return true;
  if (error && !std::filesystem::exists(path)) {
    throw std::filesystem::filesystem_error("cannot create directory", path, error);
  }
  return false;
}

void create_private_file(const std::filesystem::path&) {}

void make_private(const std::filesystem::path&, bool) {}

std::optional<unsigned> file_mode(const std::filesystem::path&) { return std::nullopt; }

bool retry_while_in_use(const std::function<bool()>& step) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (step()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return step();
}

}  // namespace hl_core::platform
