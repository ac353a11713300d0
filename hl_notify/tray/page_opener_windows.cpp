// Pages open through the shell, which hands them to the browser set for web pages and says at
// once whether there is one.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <stdexcept>

#include "hl_core/platform_windows.hpp"
#include "hl_notify/tray/page_opener.hpp"

namespace hl_notify {

struct PageOpening::Impl {};

PageOpening::PageOpening(const std::string& url, std::function<void()>)
    : impl_(std::make_unique<Impl>()) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw std::runtime_error("not a web address: " + url);
  }
  const auto done = reinterpret_cast<INT_PTR>(ShellExecuteW(
      nullptr, L"open", hl_core::platform::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (done == SE_ERR_NOASSOC) {
    throw std::runtime_error("no web browser is set to open web pages (error " +
                             std::to_string(done) + ")");
  }
  if (done <= 32) {
    throw std::runtime_error("Windows cannot open it (error " + std::to_string(done) + ")");
  }
}

PageOpening::~PageOpening() = default;

bool PageOpening::settled() const { return true; }

std::optional<std::string> PageOpening::failure() const { return std::nullopt; }

}  // namespace hl_notify
