// A GIO file monitor on the file and a GLib source for SIGHUP, both on a main loop of their own.
#include <gio/gio.h>
#include <glib-unix.h>

#include "hl_bus/main_loop_thread.hpp"
#include "hl_core/log.hpp"
#include "hl_notify/settings_watch.hpp"

namespace hl_notify {

struct SettingsWatch::State {
  std::function<void()> changed;
  GFileMonitor* monitor = nullptr;
  GSource* hangup = nullptr;
  std::unique_ptr<hl_bus::MainLoopThread> loop;
};

namespace {

void on_file_event(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
  // A write in progress says CHANGED at each block; its end says CHANGES_DONE_HINT.
  switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_RENAMED:
      static_cast<SettingsWatch::State*>(data)->changed();
      break;
    default:
      break;
  }
}

gboolean on_hangup(gpointer data) {
  SPDLOG_LOGGER_INFO(hl_core::get_logger("hl_notify.settings"), "SIGHUP: reading the settings");
  static_cast<SettingsWatch::State*>(data)->changed();
  return G_SOURCE_CONTINUE;
}

}  // namespace

SettingsWatch::SettingsWatch(const std::filesystem::path& file, std::function<void()> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  State* state = state_.get();
  state_->loop = std::make_unique<hl_bus::MainLoopThread>([state, &file] {
    GFile* watched = g_file_new_for_path(file.c_str());
    // Editors that save through a new file rename it into place: seen as one change.
    state->monitor = g_file_monitor_file(watched, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(watched);
    if (state->monitor != nullptr) {
      g_signal_connect(state->monitor, "changed", G_CALLBACK(on_file_event), state);
    }
    state->hangup = g_unix_signal_source_new(SIGHUP);
    g_source_set_callback(state->hangup, on_hangup, state, nullptr);
    g_source_attach(state->hangup, g_main_context_get_thread_default());
  });
}

SettingsWatch::~SettingsWatch() {
  State* state = state_.get();
  // Undone on the loop's thread, where the monitor delivers.
  state_->loop->run([state] {
    if (state->monitor != nullptr) {
      g_file_monitor_cancel(state->monitor);
      g_object_unref(state->monitor);
    }
    g_source_destroy(state->hangup);
    g_source_unref(state->hangup);
  });
  state_->loop.reset();
}

}  // namespace hl_notify
