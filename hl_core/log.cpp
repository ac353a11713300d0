#include "hl_core/log.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <mutex>
#include <string_view>

namespace hl_core {
namespace {

// Level names as the line format wants them, padded by hand: spdlog ignores widths on
// custom flags.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace:
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO "; break;
      case spdlog::level::warn: name = "WARNING"; break;
      case spdlog::level::err: name = "ERROR"; break;
      case spdlog::level::critical: name = "CRITICAL"; break;
      default: name = "NOTSET"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*');
  formatter->set_pattern("%Y-%m-%d %H:%M:%S [%*]: %v  (%n:%#)");
  return formatter;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> root_sinks() {
  static const auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    stderr_sink->set_level(spdlog::level::warn);
    stderr_sink->set_formatter(make_line_formatter());
    dist->add_sink(stderr_sink);
    // Registered loggers hand the registry's formatter to their sinks, so it must be ours.
    spdlog::set_formatter(make_line_formatter());
    return dist;
  }();
  return sinks;
}

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, root_sinks());
  // Takes the registry's current level, and flush policy, then registers it by name.
  spdlog::initialize_logger(logger);
  return logger;
}

void set_root_level(spdlog::level::level_enum level) { spdlog::set_level(level); }

}  // namespace hl_core
