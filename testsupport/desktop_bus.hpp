#pragma once
// A private D-Bus session bus and a recording notification service on it, so that tests
// show real notifications without ever touching the user's session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/bus_service.hpp"
#include "testsupport/process.hpp"

namespace hl_testsupport {

/// A dbus-daemon of its own; `variable` (DBUS_SESSION_BUS_ADDRESS, or DBUS_SYSTEM_BUS_ADDRESS
/// for a stand-in system bus) points at it while it lives (and is restored after), so this
/// process and the programs it starts use it.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(std::string variable = "DBUS_SESSION_BUS_ADDRESS");
  ~PrivateSessionBus();
  const std::string& address() const { return address_; }

 private:
  std::unique_ptr<Process> daemon_;
  std::string address_;
  std::string config_path_;
  std::string variable_;
  std::string previous_;
  bool had_previous_ = false;
};

/// The private session bus of this test process, started at the first call and kept until the
/// process ends: a program's bus connection (libnotify's among them) is made once and cannot
/// follow a bus that is replaced.
PrivateSessionBus& session_bus_for_tests();

/// One notification as the service received it.
struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  /// Action keys and labels, alternating, as sent.
  std::vector<std::string> actions;
  /// The hints "desktop-entry" (empty without it) and "urgency" (absent without it).
  std::string desktop_entry;
  std::optional<int> urgency;
  /// Milliseconds; -1 for the service's default, 0 for never.
  std::int32_t expire_timeout = -1;
};

/// An org.freedesktop.Notifications service on a bus: it answers Notify with a fresh id,
/// CloseNotification, GetCapabilities and GetServerInformation, and records what it gets. It can
/// leave the bus and come back, as a notification daemon that crashed and was restarted.
class NotificationDaemon {
 public:
  explicit NotificationDaemon(const std::string& bus_address);
  ~NotificationDaemon();
  NotificationDaemon(const NotificationDaemon&) = delete;
  NotificationDaemon& operator=(const NotificationDaemon&) = delete;

  std::vector<ReceivedNotification> received();
  std::vector<std::uint32_t> closed();
  void clear();
  /// Waits until at least `count` notifications have been received.
  bool wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  /// Leaves the bus (the name is released); `appear` takes it again.
  void vanish();
  void appear();
  /// While set, a Notify call is recorded and then not answered: a daemon that hangs.
  void hang(bool hanging);
  /// What GetCapabilities answers; "body" unless set.
  void set_capabilities(std::vector<std::string> capabilities);
  /// The name GetServerInformation answers; "recording-daemon" unless set.
  void set_server_name(std::string name);
  /// The user picks the action `key` of notification `id`: ActionInvoked on the bus.
  void invoke_action(std::uint32_t id, const std::string& key);

  struct State;  // shared with the service's answers

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusService> service_;
};

}  // namespace hl_testsupport
