#include "testsupport/notification_services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "testsupport/wait.hpp"

namespace hl_testsupport {

std::string run_command(const std::string& program, const std::vector<std::string>& args) {
  Process command(program, args);
  const auto line = command.read_line(std::chrono::seconds(20));
  const auto result = command.wait();
  EXPECT_EQ(result.exit_status, 0) << program << ": " << result.stderr_text;
  return line.value_or("");
}

bool bus_name_owned(const std::string& name) {
  Process ask("/usr/bin/dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/", "org.freedesktop.DBus.NameHasOwner", "string:" + name});
  bool owned = false;
  while (const auto line = ask.read_line(std::chrono::seconds(10))) {
    if (line->find("boolean true") != std::string::npos) owned = true;
  }
  ask.wait();
  return owned;
}

Dunst::Dunst() {
  daemon_ = std::make_unique<Process>("/usr/bin/dunst", std::vector<std::string>{});
  EXPECT_TRUE(eventually([] { return bus_name_owned("org.freedesktop.Notifications"); },
                         std::chrono::seconds(20), std::chrono::milliseconds(50)))
      << "dunst did not take the notification service";
}

Dunst::~Dunst() { daemon_->stop(SIGTERM); }

void Dunst::set_paused(bool paused) {
  run_command("/usr/bin/dunstctl", {"set-paused", paused ? "true" : "false"});
}

int Dunst::waiting() { return std::stoi(run_command("/usr/bin/dunstctl", {"count", "waiting"})); }

DconfWriter::DconfWriter() {
  service_ = std::make_unique<Process>("/usr/libexec/dconf-service", std::vector<std::string>{});
  EXPECT_TRUE(eventually([] { return bus_name_owned("ca.desrt.dconf"); }, std::chrono::seconds(20),
                         std::chrono::milliseconds(50)))
      << "dconf's writer did not take its name";
}

DconfWriter::~DconfWriter() { service_->stop(SIGTERM); }

NotifyCalls::NotifyCalls() {
  monitor_ = std::make_unique<Process>(
      "/usr/bin/dbus-monitor",
      std::vector<std::string>{"--session",
                               "interface='org.freedesktop.Notifications',member='Notify'"});
  // A call's strings come in order: the application's name, the icon, the summary.
  reader_ = std::thread([this] {
    int strings = -1;  // outside a call
    while (!stopping_) {
      const auto line = monitor_->read_line(std::chrono::milliseconds(200));
      if (!line) continue;
      if (line->rfind("method call ", 0) == 0) {
        strings = 0;
        continue;
      }
      const auto at = line->find("string \"");
      if (strings < 0 || at == std::string::npos) continue;
      if (++strings == 3) {
        std::string text = line->substr(at + 8);
        if (!text.empty() && text.back() == '"') text.pop_back();
        std::lock_guard lock(mutex_);
        summaries_.push_back(text);
        strings = -1;
      }
    }
  });
  // It listens once it sees a call of its own, made to the bus itself (which refuses it).
  constexpr const char* kProbe = "hl-notify-calls-probe";
  EXPECT_TRUE(eventually(
      [&] {
        Process probe("/usr/bin/dbus-send",
                      {"--session", "--type=method_call", "--dest=org.freedesktop.DBus", "/",
                       "org.freedesktop.Notifications.Notify", "string:probe", "string:probe",
                       std::string("string:") + kProbe});
        probe.wait();
        std::lock_guard lock(mutex_);
        return std::find(summaries_.begin(), summaries_.end(), kProbe) != summaries_.end();
      },
      std::chrono::seconds(20), std::chrono::milliseconds(100)))
      << "dbus-monitor did not listen";
  std::lock_guard lock(mutex_);
  std::erase(summaries_, kProbe);
}

NotifyCalls::~NotifyCalls() {
  stopping_ = true;
  reader_.join();
  monitor_->stop(SIGTERM);
}

std::vector<std::string> NotifyCalls::summaries() {
  std::lock_guard lock(mutex_);
  return summaries_;
}

std::size_t NotifyCalls::count(const std::string& summary) {
  const auto all = summaries();
  return static_cast<std::size_t>(std::count(all.begin(), all.end(), summary));
}

}  // namespace hl_testsupport
