#pragma once
// The tray's "Open Hourloom": the server's page in the user's default browser, through xdg-open
// on Linux (page_opener_linux.cpp) and the shell on Windows (page_opener_windows.cpp); nowhere
// else (page_opener_other.cpp).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hl_notify {

/// One page on its way to a browser, from the start of the opener to its verdict. The browser
/// outlives it, and the service. Destroying it before the verdict only stops waiting for one.
class PageOpening {
 public:
  /// Starts opening `url` (http or https only). Throws std::runtime_error saying why when no
  /// opener can be started; otherwise `settled` is called once the verdict is in, on a thread
  /// of the opening's (where the system says at once, never).
  PageOpening(const std::string& url, std::function<void()> settled);
  ~PageOpening();
  PageOpening(const PageOpening&) = delete;
  PageOpening& operator=(const PageOpening&) = delete;

  /// Whether the verdict is in. On Linux xdg-open has it when it ends, and an opener still
  /// running after kOpenerVerdictSeconds has handed the page on (a browser that it runs itself).
  bool settled() const;
  /// Once settled: why the page did not reach a browser ("xdg-open found no web browser"), or
  /// absent when it did.
  std::optional<std::string> failure() const;

  struct Impl;  // the system's part

 private:
  std::unique_ptr<Impl> impl_;
};

/// How long xdg-open may run before the page counts as handed to a browser.
inline constexpr int kOpenerVerdictSeconds = 10;

}  // namespace hl_notify
