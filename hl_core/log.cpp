#include "hl_core/log.hpp"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "hl_core/deprecated.hpp"
#include "hl_core/dirs.hpp"
#include "hl_core/platform.hpp"

namespace hl_core {
namespace {

// Level names as the line format wants them, padded by hand: spdlog ignores widths on
// custom flags.
class LevelNameFlag final : public spdlog::custom_flag_formatter {
 public:
  // Trace has no name of its own here and is shown as DEBUG.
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
  // A pattern formatter is cloned when it is handed to several sinks, and its custom flags must
  // then supply copies of themselves.
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<LevelNameFlag>();
  }
};

// The message's first line stays in front of the "(logger:line)" suffix; further lines (an
// error's details) follow after it, so every line still begins with its time and level.
class FirstLineFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    // Without a newline, find gives npos and substr takes the whole message.
    const std::string_view first = text.substr(0, text.find('\n'));
    dest.append(first.data(), first.data() + first.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<FirstLineFlag>();
  }
};

class FurtherLinesFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&,
              spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return;
    // The rest keeps its leading newline, which is what separates it from the suffix before it.
    const std::string_view rest = text.substr(end);
    dest.append(rest.data(), rest.data() + rest.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<FurtherLinesFlag>();
  }
};

// Guards the look-up and registration in get_logger as one step. Being local to a function, the
// mutex is also ready for loggers requested during static initialisation.
std::mutex& registry_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct LoggingState {
  std::mutex mutex;
  std::optional<std::string> last_log_file;
  // Starts as true because root_sinks begins with a standard error sink, before setup_logging has
  // run.
  bool stderr_is_sink = true;
  std::size_t rotation_bytes = 10 * 1024 * 1024;
};

LoggingState& state() {
  static LoggingState instance;
  return instance;
}

// The fields have fixed widths and run from year to second, so sorting the stamps as text sorts
// them by time. The time uses hyphens because Windows forbids colons in file names.
std::string local_stamp() {
  const std::tm local = platform::local_time(std::time(nullptr));
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H-%M-%S", &local);
  return text;
}

// A terminate handler must not return. _Exit runs no destructors or exit handlers, so
// log_unhandled_exception has to flush before it comes back.
[[noreturn]] void terminate_handler() {
  log_unhandled_exception(std::current_exception());
  std::_Exit(1);
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  formatter->add_flag<LevelNameFlag>('*');
  formatter->add_flag<FirstLineFlag>('q');
  formatter->add_flag<FurtherLinesFlag>('Q');
  formatter->set_pattern("%Y-%m-%d %H:%M:%S [%*]: %q  (%n:%#)%Q");
  return formatter;
}

// The sink is built once, on first use. Until setup_logging replaces its contents, only warnings
// and worse reach standard error.
std::shared_ptr<spdlog::sinks::dist_sink_mt> root_sinks() {
  static const auto sinks = [] {
    auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
    auto stderr_sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    stderr_sink->set_level(spdlog::level::warn);
    stderr_sink->set_formatter(make_line_formatter());
    dist->add_sink(stderr_sink);
    // Registered loggers hand the registry's formatter to their sinks, so it must be ours.
    spdlog::set_formatter(make_line_formatter());
    // A line must be in the file when the call returns: a service killed at logout or by
    // SIGKILL would otherwise lose its last lines, errors included.
    spdlog::flush_on(spdlog::level::trace);
    return dist;
  }();
  return sinks;
}

// Returns the registered logger of that name or creates it. Without the lock, two threads could
// both find none, and spdlog refuses to register a name twice.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  const auto sinks = root_sinks();
  std::lock_guard lock(registry_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sinks);
  // Takes the registry's current level and formatter, then registers it by name.
  spdlog::initialize_logger(logger);
  return logger;
}

// Applies to the loggers registered so far and becomes the level that later ones start with.
void set_root_level(spdlog::level::level_enum level) {
  root_sinks();
  spdlog::set_level(level);
}

spdlog::level::level_enum root_level() { return get_logger("root")->level(); }

// A level named in `log_level` wins over `verbose`, in upper or lower case: "warn" gives warn even
// when verbose. Null and empty count as not set; an unrecognised name falls back to the flag's
// level and is reported through `unknown`, which may be null.
spdlog::level::level_enum resolve_level(bool verbose, const char* log_level, bool* unknown) {
  const auto flag_level = verbose ? spdlog::level::debug : spdlog::level::info;
  if (unknown) *unknown = false;
  if (log_level == nullptr || *log_level == '\0') return flag_level;
  std::string upper(log_level);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (upper == "DEBUG") return spdlog::level::debug;
  if (upper == "INFO") return spdlog::level::info;
  if (upper == "WARNING" || upper == "WARN") return spdlog::level::warn;
  if (upper == "ERROR") return spdlog::level::err;
  if (upper == "CRITICAL" || upper == "FATAL") return spdlog::level::critical;
  if (unknown) *unknown = true;
  return flag_level;
}

void prune_start_files(const std::filesystem::path& dir, const std::string& name, bool testing,
                       std::size_t keep) {
  // "{name}_[testing_]{YYYY-MM-DDTHH-MM-SS}" then ".log" or a rotated ".N.log".
  const std::string prefix = name + "_" + (testing ? "testing_" : "");
  constexpr std::size_t kStamp = 19;
  std::map<std::string, std::vector<std::filesystem::path>, std::greater<>> starts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind(prefix, 0) != 0 || file.size() < prefix.size() + kStamp + 4) continue;
    const std::string stamp = file.substr(prefix.size(), kStamp);
    if (!std::isdigit(static_cast<unsigned char>(stamp[0])) || stamp[10] != 'T') continue;
    if (file.compare(file.size() - 4, 4, ".log") != 0) continue;
    starts[stamp].push_back(entry.path());
  }
  std::size_t kept = 0;
  for (const auto& [stamp, files] : starts) {
    if (kept++ < keep) continue;
    for (const auto& file : files) std::filesystem::remove(file, error);
  }
}

namespace {

void add_file_sink(spdlog::sinks::dist_sink_mt& sinks, const std::string& name, bool testing) {
  const std::filesystem::path dir = utf8_path(get_log_dir(name));
  // A program that a service manager restarts again and again starts a file each time.
  prune_start_files(dir, name, testing, kKeptStartFiles - 1);
  const std::filesystem::path path =
      dir / fmt::format("{}_{}{}.log", name, testing ? "testing_" : "", local_stamp());
  std::size_t rotation_bytes;
  {
    std::lock_guard lock(state().mutex);
    const std::u8string text = path.u8string();
    state().last_log_file = std::string(text.begin(), text.end());
    rotation_bytes = state().rotation_bytes;
  }
  // The system's own form of the name (UTF-16 on Windows), so that any profile folder works.
  // The sink would make each file, the first and each after a rotation, as the umask says; a
  // log holds what the user did.
  spdlog::file_event_handlers private_files;
  private_files.before_open = [](const spdlog::filename_t& file) {
    try {
      platform::create_private_file(std::filesystem::path(file));
    } catch (const std::filesystem::filesystem_error&) {
      // The sink's own open says why.
    }
  };
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
      path.native(), rotation_bytes, 3, false, private_files);
  sink->set_formatter(make_line_formatter());
  sinks.add_sink(sink);
}

}  // namespace

void setup_logging(const std::string& name, bool testing, bool verbose, bool log_stderr,
                   bool log_file) {
  const char* env_level = std::getenv("LOG_LEVEL");
  bool unknown_level = false;
  const auto level = resolve_level(verbose, env_level, &unknown_level);
  set_root_level(level);

  auto sinks = root_sinks();
  // Existing loggers share this sink, so they follow the change at once, and a repeated setup
  // replaces the destinations instead of doubling them.
  sinks->set_sinks({});
  {
    std::lock_guard lock(state().mutex);
    state().stderr_is_sink = log_stderr;
  }
  if (log_stderr) {
    // Unlike the initial sink, this one has no threshold of its own, so the root level alone
    // decides what it shows.
    auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sink->set_formatter(make_line_formatter());
    sinks->add_sink(sink);
  }
  if (log_file) {
    // Without its file a program still does its work: only this run's record is lost, and
    // standard error says so.
    try {
      add_file_sink(*sinks, name, testing);
    } catch (const std::exception& error) {
      SPDLOG_LOGGER_ERROR(get_logger("root"), "Cannot write a log file, so this run keeps none: {}",
                          error.what());
      // With neither destination in place the logged error reaches no sink, so it is printed
      // directly.
      if (!log_stderr) std::fprintf(stderr, "Cannot write a log file: %s\n", error.what());
    }
  }
  // The warning is only worth something once a sink can show it.
  if (unknown_level) {
    SPDLOG_LOGGER_WARN(get_logger("root"), "No logging level called {} (as specified in env var)",
                       env_level);
  }
  std::set_terminate(terminate_handler);
}

void log_unhandled_exception(std::exception_ptr error) {
  std::string type = "unknown";
  std::string message;
  if (const std::type_info* info = platform::current_exception_type()) {
    type = platform::demangle(info->name());
  }
  if (error) {
    try {
      // Rethrowing is the way to reach the message. For a thrown int the second handler leaves the
      // message empty and keeps the type found above.
      std::rethrow_exception(error);
    } catch (const std::exception& caught) {
      type = platform::demangle(typeid(caught).name());
      message = caught.what();
    } catch (...) {
    }
  }
  SPDLOG_LOGGER_ERROR(get_logger("root"), "Unhandled exception\n{}: {}", type, message);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  bool stderr_is_sink;
  {
    std::lock_guard lock(state().mutex);
    stderr_is_sink = state().stderr_is_sink;
  }
  // When standard error is a sink, the logged line has already gone there, and printing it again
  // would show it twice.
  if (!stderr_is_sink) {
    std::fprintf(stderr, "Unhandled exception\n%s: %s\n", type.c_str(), message.c_str());
    std::fflush(stderr);
  }
}

void log_ending_line(const std::string& line) {
  SPDLOG_LOGGER_ERROR(get_logger("root"), "{}", line);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
  bool stderr_is_sink;
  {
    std::lock_guard lock(state().mutex);
    stderr_is_sink = state().stderr_is_sink;
  }
  if (!stderr_is_sink) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

std::vector<std::string> latest_log_files(const std::string& name, bool testing) {
  const std::filesystem::path dir = utf8_path(get_log_dir(name));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string file = entry.path().filename().string();
    if (file.find(name) == std::string::npos) continue;
    if ((file.find("testing") != std::string::npos) != testing) continue;
    names.push_back(file);
  }
  std::sort(names.begin(), names.end(), std::greater<>());
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const auto& file : names) paths.push_back((dir / file).string());
  return paths;
}

std::optional<std::string> get_latest_log_file(const std::string& name, bool testing) {
  const auto files = latest_log_files(name, testing);
  if (files.empty()) return std::nullopt;
  return files.front();
}

namespace {
// Empty until a file sink has been requested; the value is copied while the lock is held.
std::optional<std::string> log_file_path_impl() {
  std::lock_guard lock(state().mutex);
  return state().last_log_file;
}
const Deprecated<std::optional<std::string>()> deprecated_log_file_path("get_log_file_path",
                                                                       log_file_path_impl);
}  // namespace

std::optional<std::string> get_log_file_path(SourceLocation caller) {
  return deprecated_log_file_path.call_from(caller);
}

namespace detail {
// Takes effect for file sinks added afterwards, because add_file_sink reads the size once when it
// creates the sink.
void set_log_rotation_bytes(std::size_t bytes) {
  std::lock_guard lock(state().mutex);
  state().rotation_bytes = bytes;
}
}  // namespace detail

}  // namespace hl_core
