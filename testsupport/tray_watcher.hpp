#pragma once
// A stand-in for the desktop's tray on a bus: the org.kde.StatusNotifierWatcher that tray
// icons register with, recording who did, and a reader of an icon's properties and menu that
// chooses entries as a tray host does.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/bus_service.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace hl_testsupport {

class TrayWatcher {
 public:
  explicit TrayWatcher(const std::string& bus_address);
  ~TrayWatcher();
  TrayWatcher(const TrayWatcher&) = delete;
  TrayWatcher& operator=(const TrayWatcher&) = delete;

  /// The names that registered an item, in order, one per registration.
  std::vector<std::string> registered();
  /// Waits until at least `count` registrations came.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  /// Leaves the bus (a tray that ended); `appear` takes the name again (it restarted).
  void vanish();
  void appear();
  /// Ends every wait_for at once, with an empty name registered last.
  void stop_waiting();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusService> service_;
};

/// One entry of an item's menu as GetLayout gives it.
struct TrayMenuItem {
  int id = 0;
  std::string label;
  bool visible = true;
};

/// Talks to one registered item as a tray host does.
class TrayItemReader {
 public:
  TrayItemReader(const std::string& bus_address, std::string item_name);
  ~TrayItemReader();
  TrayItemReader(const TrayItemReader&) = delete;
  TrayItemReader& operator=(const TrayItemReader&) = delete;

  /// The item's ToolTip text (its fourth member).
  std::string tooltip();
  /// Width and height of each IconPixmap, and whether each holds width * height * 4 bytes.
  std::vector<std::pair<int, int>> pixmap_sizes(bool* whole = nullptr);
  /// The menu's entries (AboutToShow first, as a host before it opens it).
  std::vector<TrayMenuItem> menu();
  /// The entry labelled `label` is chosen: Event(id, "clicked", 0, 0) on the menu.
  void choose(const std::string& label);

 private:
  GDBusConnection* bus_ = nullptr;
  std::string name_;
};

}  // namespace hl_testsupport
