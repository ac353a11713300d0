#pragma once
// A stand-in for the desktop's tray on a bus: the org.kde.StatusNotifierWatcher that tray
// icons register with, recording who did, and a reader of an icon's properties and menu that
// chooses entries as a tray host does.

#include <chrono>
#include <functional>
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
  bool enabled = true;
  bool operator==(const TrayMenuItem&) const = default;
};

/// The menu's layout at one revision.
struct TrayLayout {
  unsigned revision = 0;
  std::vector<TrayMenuItem> items;
};

/// Talks to one registered item as a tray host does.
class TrayItemReader {
 public:
  TrayItemReader(const std::string& bus_address, std::string item_name);
  ~TrayItemReader();
  TrayItemReader(const TrayItemReader&) = delete;
  TrayItemReader& operator=(const TrayItemReader&) = delete;

  /// The item's ToolTip as a host that shows both shows it: the title, then the description
  /// on a line of its own when there is one.
  std::string tooltip();
  /// The ToolTip's title and description.
  std::pair<std::string, std::string> tooltip_parts();
  /// The bytes of every IconPixmap, one after the other.
  std::string icon_bytes();
  /// Width and height of each IconPixmap, and whether each holds width * height * 4 bytes.
  std::vector<std::pair<int, int>> pixmap_sizes(bool* whole = nullptr);
  /// The menu's entries (AboutToShow first, as a host before it opens it).
  std::vector<TrayMenuItem> menu();
  /// The layout as GetLayout gives it now, without AboutToShow.
  TrayLayout layout();
  /// The entry labelled `label` is chosen: Event(id, "clicked", 0, 0) on the menu. Only an
  /// entry shown and enabled can be.
  void choose(const std::string& label);

 private:
  GDBusConnection* bus_ = nullptr;
  std::string name_;
};

/// A host that keeps the menu as some trays do (XFCE's): it reads the layout once, then again
/// only when LayoutUpdated names a newer revision, applies ItemsPropertiesUpdated to what it
/// keeps, and draws the menu from that without asking AboutToShow first.
class CachingMenuHost {
 public:
  CachingMenuHost(const std::string& bus_address, std::string item_name);
  ~CachingMenuHost();
  CachingMenuHost(const CachingMenuHost&) = delete;
  CachingMenuHost& operator=(const CachingMenuHost&) = delete;

  /// What it keeps now.
  TrayLayout kept();
  /// How many times it read the layout.
  int fetches();
  /// Waits until what it keeps satisfies `wanted`; false after `limit`.
  bool wait_until(const std::function<bool(const TrayLayout&)>& wanted,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace hl_testsupport
