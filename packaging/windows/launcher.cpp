// hl-launch.exe: starts one of the programs beside it without a console window, and ends.
//   hl-launch.exe hl-watcher-afk.exe [arguments]
//   hl-launch.exe --companions   (all of them: the three watchers and hl-notify start; one that
//                                 runs already leaves again by itself)
// The log-on entries, the Start menu and the setup start the programs through it. The programs
// stay console programs, so that in cmd and PowerShell they print, and are waited for, like any
// other command line tool; started here they get a console that is never shown, through which
// the system still tells them of the log-off and the shut-down, so they can put away what they
// hold. It is a program of the Windows subsystem itself: nothing of it shows either.
#include <windows.h>

#include <string>

#include "command_line.hpp"

namespace {

std::wstring own_folder() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  path.resize(length);
  return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// Starts `program` of this folder with `arguments`; false when it cannot be started.
bool launch(const std::wstring& program, const std::wstring& arguments) {
  const std::wstring path = own_folder() + program;
  std::wstring command = L"\"" + path + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &started)) {
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const wchar_t* rest = after_first_argument(GetCommandLineW());
  const wchar_t* arguments = after_first_argument(rest);
  std::wstring program(rest, arguments - rest);
  while (!program.empty() && (program.back() == L' ' || program.back() == L'\t')) {
    program.pop_back();
  }
  if (!program.empty() && program.front() == L'"') {
    program = program.substr(1, program.find(L'"', 1) - 1);
  }
  if (program == L"--companions") {
    bool started = launch(L"hl-watcher-afk.exe", L"");
    started = launch(L"hl-watcher-input.exe", L"") && started;
    started = launch(L"hl-watcher-window.exe", L"") && started;
    started = launch(L"hl-notify.exe", L"start") && started;
    return started ? 0 : 3;
  }
  // Only a program of this folder: a name, not a path.
  if (program.empty() || program.find_first_of(L"\\/:") != std::wstring::npos) return 2;
  return launch(program, arguments) ? 0 : 3;
}
