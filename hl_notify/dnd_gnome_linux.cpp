#include <gio/gio.h>

#include <atomic>

#include "hl_core/log.hpp"
#include "hl_notify/dnd_backends_linux.hpp"

namespace hl_notify {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.notifications";
constexpr const char* kKey = "show-banners";

// GNOME's "Do Not Disturb" is its banners turned off; the key is followed through the settings
// backend's change signal (dconf's, with no GNOME running as well).
class GnomeBanners final : public DndBackend {
 public:
  GnomeBanners(GSettingsSchema* schema, std::function<void()> changed)
      : settings_(g_settings_new_full(schema, nullptr, nullptr)), changed_(std::move(changed)) {
    // Connected before the first read: a backend tells changes only of keys read since.
    handler_ = g_signal_connect(settings_, "changed::show-banners",
                                G_CALLBACK(+[](GSettings* settings, gchar*, gpointer data) {
                                  static_cast<GnomeBanners*>(data)->follow(settings);
                                }),
                                this);
    on_ = !g_settings_get_boolean(settings_, kKey);
  }
  ~GnomeBanners() override {
    g_signal_handler_disconnect(settings_, handler_);
    g_object_unref(settings_);
  }
  bool on() override { return on_; }
  bool tells_changes() const override { return true; }
  std::string text() const override { return "Do not disturb (GNOME)"; }

 private:
  void follow(GSettings* settings) {
    const bool on = !g_settings_get_boolean(settings, kKey);
    if (on_.exchange(on) != on) changed_();
  }

  GSettings* settings_;
  std::function<void()> changed_;
  gulong handler_ = 0;
  std::atomic<bool> on_{false};
};

}  // namespace

std::unique_ptr<DndBackend> make_gnome_dnd(std::function<void()> changed) {
  // Without the schema GSettings would abort the program: looked up first.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (schema == nullptr || !g_settings_schema_has_key(schema, kKey)) {
    SPDLOG_LOGGER_DEBUG(dnd_logger(), "No GNOME do-not-disturb: the schema {} is not installed",
                        kSchema);
    if (schema != nullptr) g_settings_schema_unref(schema);
    return nullptr;
  }
  auto backend = std::make_unique<GnomeBanners>(schema, std::move(changed));
  g_settings_schema_unref(schema);
  return backend;
}

}  // namespace hl_notify
