#include "hl_notify/balloon_keeper_windows.hpp"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_core/platform_windows.hpp"
#include "hl_notify/notifier.hpp"
#include "hl_notify/service.hpp"
#include "hl_notify/tray/shell_icon_windows.hpp"

namespace hl_notify {
namespace {

using hl_core::platform::widen;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.keeper");
  return log;
}

// Held by the keeper that shows the balloons; the one starting next waits for it.
constexpr wchar_t kKeeperMutex[] = L"Local\\HourloomNotifyBalloonKeeper";

std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  for (const unsigned char byte : bytes) {
    digits += kDigits[byte >> 4];
    digits += kDigits[byte & 0xF];
  }
  return digits;
}

std::optional<std::string> from_hex(const std::string& digits) {
  const auto value = [](char digit) -> int {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
  };
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < digits.size(); at += 2) {
    const int high = value(digits[at]);
    const int low = value(digits[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

bool start_keeper(const std::string& title, const std::string& body) {
  const auto program = hl_core::platform::executable_path();
  if (!program) {
    SPDLOG_LOGGER_WARN(logger(), "No keeper for the balloon: this program's file is not known");
    return false;
  }
  const std::wstring path = program->native();
  std::wstring line = L"\"" + path + L"\" " + widen(kKeeperOption) + L" " + widen(to_hex(title)) +
                      L" " + widen(to_hex(body));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // Without a console and without this program's handles, so that neither the prompt nor a
  // reader of this program's output waits for it; out of this program's job where the job lets
  // it go, so that it is not ended with the job.
  constexpr DWORD kDetached = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE,
                      kDetached | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup,
                      &started) &&
      !CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, kDetached, nullptr,
                      nullptr, &startup, &started)) {
    SPDLOG_LOGGER_WARN(logger(), "No keeper for the balloon: it cannot be started (error {})",
                       GetLastError());
    return false;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  SPDLOG_LOGGER_DEBUG(logger(), "A keeper started for the balloon");
  return true;
}

// Shows the balloon and those handed over meanwhile, each as long as the system shows it.
int keep(const std::string& title, const std::string& body) {
  const std::string icon = "file://" + icon_path();
  std::unique_ptr<Notifier> notifier;
  std::mutex mutex;
  std::condition_variable shown;
  bool ending = false;
  const auto show = [&](const std::string& shown_title, const std::string& shown_body) {
    SPDLOG_LOGGER_INFO(logger(), "Showing: \"{} - {}\"", shown_title, shown_body);
    notifier->show(shown_title, shown_body);
  };
  try {
    notifier = std::make_unique<Notifier>("HL", icon, 1);
    std::lock_guard lock(mutex);
    show(title, body);
  } catch (const NotifyError& error) {
    SPDLOG_LOGGER_ERROR(logger(), "{}", error.what());
    return 1;
  }
  const auto shell_icon = ShellIcon::get(icon);  // the notifier's own
  shell_icon->take_balloons(kKeeperTitle,
                            [&](const std::string& next_title, const std::string& next_body) {
                              std::lock_guard lock(mutex);
                              // An ending keeper refuses: the command starts the next one.
                              if (ending) return false;
                              show(next_title, next_body);
                              shown.notify_all();
                              return true;
                            });
  {
    std::unique_lock lock(mutex);
    for (auto left = notifier->time_still_shown(); left > std::chrono::milliseconds::zero();
         left = notifier->time_still_shown()) {
      shown.wait_for(lock, left);
    }
    ending = true;
  }
  shell_icon->stop_taking_balloons();
  SPDLOG_LOGGER_INFO(logger(), "Every balloon shown its time; ending");
  return 0;
}

}  // namespace

bool hand_to_keeper(const std::string& title, const std::string& body) {
  if (hand_balloon(kKeeperTitle, title, body)) {
    SPDLOG_LOGGER_DEBUG(logger(), "The running keeper took the balloon");
    return true;
  }
  return start_keeper(title, body);
}

int run_keeper(const std::vector<std::string>& args) {
  const auto title = args.size() == 2 ? from_hex(args[0]) : std::nullopt;
  const auto body = args.size() == 2 ? from_hex(args[1]) : std::nullopt;
  if (!title || !body) {
    SPDLOG_LOGGER_ERROR(logger(), "{} takes a title and a body in hexadecimal digits",
                        kKeeperOption);
    return 2;
  }
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kKeeperMutex);
  if (mutex == nullptr) {
    SPDLOG_LOGGER_ERROR(logger(), "Cannot make the keepers' lock (error {})", GetLastError());
    return 1;
  }
  // Another keeper that runs takes the balloon; one that is starting or ending is waited for.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (DWORD wait = 0;; wait = 100) {
    const DWORD got = WaitForSingleObject(mutex, wait);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;
    if (hand_balloon(kKeeperTitle, *title, *body)) {
      SPDLOG_LOGGER_INFO(logger(), "The running keeper took the balloon");
      CloseHandle(mutex);
      return 0;
    }
    if (got != WAIT_TIMEOUT) {
      SPDLOG_LOGGER_ERROR(logger(), "Cannot wait for the running keeper (error {})",
                          GetLastError());
      CloseHandle(mutex);
      return 1;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      SPDLOG_LOGGER_ERROR(logger(), "The running keeper neither takes the balloon nor ends");
      CloseHandle(mutex);
      return 1;
    }
  }
  const int status = keep(*title, *body);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return status;
}

}  // namespace hl_notify
