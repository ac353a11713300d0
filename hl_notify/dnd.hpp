#pragma once
// The do-not-disturb of the desktop's notification services as one hold source: on Linux
// dunst's pause, GNOME's banners turned off, KDE Plasma's inhibition and a mako mode, each
// followed where the service tells its changes and asked when a reminder is due where it does
// not (dnd_*_linux.cpp); on Windows the shell's notification state, asked when due
// (dnd_windows.cpp); none elsewhere.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hl_notify/hold.hpp"

namespace hl_notify {

/// The [hold] settings of do-not-disturb.
struct DndSettings {
  /// Whether the desktop's do-not-disturb holds notifications ("dnd").
  bool on = true;
  /// The mako mode that means do-not-disturb ("mako_mode").
  std::string mako_mode = "do-not-disturb";
  bool operator==(const DndSettings&) const = default;
};

/// One backend: a service that may say "do not disturb".
class DndBackend {
 public:
  virtual ~DndBackend() = default;
  /// Whether it holds now; a backend that does not tell its changes asks its service here.
  virtual bool on() = 0;
  virtual bool tells_changes() const = 0;
  /// What the hold says: "Do not disturb (dunst)".
  virtual std::string text() const = 0;
};

/// `backends` as one source: the first that holds is the hold. It tells its changes when the
/// backend that held at the last look does (its end then wakes the loops).
class DoNotDisturb final : public HoldSource {
 public:
  /// `keeper`: what the backends are told on (a main loop), which goes before them.
  explicit DoNotDisturb(std::vector<std::unique_ptr<DndBackend>> backends,
                        std::shared_ptr<void> keeper = {});
  ~DoNotDisturb() override;
  std::vector<HoldState> holding() override;
  bool tells_changes() const override { return holder_tells_; }

 private:
  std::shared_ptr<void> keeper_;
  std::vector<std::unique_ptr<DndBackend>> backends_;
  std::atomic<bool> holder_tells_{true};
};

/// This session's do-not-disturb: the backends present, each said once at DEBUG when absent.
/// `changed` is called on a thread of the source's own after each change a backend tells.
std::shared_ptr<DoNotDisturb> do_not_disturb_of_this_session(const DndSettings& settings,
                                                             std::function<void()> changed);

}  // namespace hl_notify
