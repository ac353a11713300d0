#include "hl_notify/breaks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "hl_core/dirs.hpp"
#include "hl_core/event.hpp"
#include "hl_core/files.hpp"
#include "hl_core/json.hpp"
#include "hl_core/lasting_condition.hpp"
#include "hl_core/log.hpp"
#include "hl_core/platform.hpp"
#include "hl_input/idle.hpp"

namespace hl_notify {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = hl_core::get_logger("hl_notify.breaks");
  return log;
}

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A reminder to someone who has not touched the machine for this long waits for their return:
// they may be reading, or gone.
Duration idle_before_reminder(Duration length) { return std::min<Duration>(length / 2, seconds(30)); }

}  // namespace

// Reads number and unit pairs from left to right and adds them up: "1h30m" gives 1 hour, then 30
// minutes, so 90 minutes. A sign, space or decimal point fails because it is neither a digit nor a
// unit.
Duration parse_duration_text(const std::string& text) {
  const auto fail = [&] {
    throw std::invalid_argument(fmt::format(
        "must be a duration such as \"50m\", \"1h30m\" or \"90s\", not \"{}\"", text));
  };
  // The one text accepted without a unit.
  if (text == "0") return Duration::zero();
  if (text.empty()) fail();
  Duration total{};
  const std::string units = "hms";
  std::size_t next_unit = 0;  // units come largest first, each at most once
  std::size_t k = 0;
  while (k < text.size()) {
    std::size_t digits = 0;
    long long number = 0;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') {
      if (++digits > 7) fail();  // more than anyone means, and far from overflow
      number = number * 10 + (text[k++] - '0');
    }
    // Catches a unit without a number ("m") and a number without a unit ("50"), and keeps the read
    // of the unit below inside the text.
    if (digits == 0 || k == text.size()) fail();
    // The search starts after the last unit used, so in "30m1h" the "h" is no longer found, nor is
    // the second one in "1h1h".
    const auto unit = units.find(text[k++], next_unit);
    if (unit == std::string::npos) fail();
    next_unit = unit + 1;
    total += unit == 0 ? Duration(hours(number)) : unit == 1 ? Duration(minutes(number))
                                                             : Duration(seconds(number));
  }
  return total;
}

// Rounds down throughout: 52 min 59 s reads "52 min", and 90 s reads "1 min".
std::string break_text(Duration span) {
  const auto whole_minutes = std::chrono::floor<minutes>(span).count();
  if (whole_minutes < 1) return fmt::format("{} s", std::chrono::floor<seconds>(span).count());
  if (whole_minutes < 60) return fmt::format("{} min", whole_minutes);
  if (whole_minutes % 60 == 0) return fmt::format("{} h", whole_minutes / 60);
  return fmt::format("{} h {} min", whole_minutes / 60, whole_minutes % 60);
}

std::string break_reminder_body(Duration stretch, Duration length) {
  return fmt::format("{} at the keyboard. {} away will do.", break_text(stretch),
                     break_text(length));
}

IdleReader machine_idle_reader(std::function<void()> on_return) {
  auto& source = hl_input::IdleSource::of_this_session();
  IdleReader reader{[&source] { return source.idle(); }, source.look_every()};
  if (auto subscription = source.on_return(std::move(on_return))) {
    reader.wakes = true;
    reader.subscription =
        std::make_shared<hl_input::IdleSource::Subscription>(std::move(*subscription));
  }
  return reader;
}

std::filesystem::path stretch_file(bool testing) {
  return std::filesystem::path(hl_core::get_data_dir("hl-notify")) /
         (testing ? "stretch_testing.json" : "stretch.json");
}

void write_stretch(const std::filesystem::path& file, std::optional<Instant> start) {
  hl_core::ensure_path_exists(file.parent_path());
  // The writer's process id: a file left by one that was killed is no stretch of anybody's.
  hl_core::Json state = {{"start", nullptr}, {"pid", hl_core::platform::process_id()}};
  if (start) state["start"] = hl_core::format_iso(*start);
  hl_core::write_file(file, state.dump() + "\n");
}

std::optional<Duration> read_stretch(const std::filesystem::path& file, Instant now) {
  try {
    if (hl_core::file_status(file).type() == std::filesystem::file_type::not_found) {
      return std::nullopt;
    }
    const hl_core::Json state = hl_core::parse_json(hl_core::read_file(file));
    if (!hl_core::platform::process_running(state.at("pid").get<int>())) return std::nullopt;
    if (state.at("start").is_null()) return Duration::zero();
    const Instant start = hl_core::DateTime::parse(state.at("start").get<std::string>()).to_instant();
    return std::max(now - start, Duration::zero());
  } catch (const std::exception&) {
    return std::nullopt;  // a status line is no place for the fault; the service logs its own
  }
}

BreakWatch::BreakWatch(BreakSettings settings, Instant now, Duration monotonic, Duration boot,
                       std::optional<Duration> look_every, bool woken)
    : settings_(settings),
      look_every_(look_every),
      woken_(woken),
      stretch_start_(now),
      last_now_(now),
      last_monotonic_(monotonic),
      last_boot_(boot) {}

std::optional<Instant> BreakWatch::stretch_start() const {
  if (on_break_) return std::nullopt;
  return stretch_start_;
}

void BreakWatch::not_shown() { last_reminder_ = reminder_before_; }

BreakWatch::Step BreakWatch::look(Instant now, Duration monotonic, Duration boot,
                                  std::optional<Duration> idle,
                                  const std::function<HeldNow()>& held) {
  Step step = decide(now, monotonic, boot, idle, held);
  if (look_every_) step.next_look = std::min(step.next_look, now + *look_every_);
  return step;
}

void BreakWatch::follow_step(Duration step) {
  stretch_start_ += step;
  if (last_reminder_) *last_reminder_ += step;
  if (reminder_before_) *reminder_before_ += step;
  break_since_ += step;
  last_now_ += step;
}

BreakWatch::Step BreakWatch::decide(Instant now, Duration monotonic, Duration boot,
                                    std::optional<Duration> idle,
                                    const std::function<HeldNow()>& held) {
  // Asleep (suspended) for the part of the time since the last look that the monotonic clock
  // did not count, and the boot clock did; taken as right after that look. What the wall clock
  // moved beyond both is a setting of it, followed so that the stretch keeps its length.
  const Duration elapsed = boot - last_boot_;
  const Duration asleep = elapsed - (monotonic - last_monotonic_);
  const Duration step = (now - last_now_) - elapsed;
  if (std::chrono::abs(step) > hl_core::kClockStepTolerance) follow_step(step);
  const Instant resumed = last_now_ + asleep;
  last_now_ = now;
  last_monotonic_ = monotonic;
  last_boot_ = boot;
  if (asleep >= settings_.length && !on_break_) {
    on_break_ = true;
    break_since_ = resumed - Duration(1);  // an input at the wake-up itself is after it
  }
  if (!idle) return {std::nullopt, now + kBreakLookInterval};  // cannot tell: nothing is due
  const Instant input = now - *idle;
  if (on_break_) {
    if (input > break_since_) {
      on_break_ = false;
      stretch_start_ = input;
      last_reminder_.reset();
    }
  } else if (*idle >= settings_.length) {
    on_break_ = true;
    // The look itself, not its estimate of the last input: `now - idle` comes out a few
    // microseconds apart from one look to the next for the same input, and a later estimate
    // must not pass for a new input. Nothing came between that input and this look.
    break_since_ = now;
  }
  if (on_break_) return {std::nullopt, now + (woken_ ? kBreakLookWhenWoken : kBreakLookInterval)};

  // The next look comes when the current idleness would have become a break, at the latest.
  const Instant becomes_break = input + settings_.length;
  const Instant never = Instant::max();
  const Instant due = !last_reminder_             ? stretch_start_ + settings_.every
                      : settings_.repeat.count() > 0 ? *last_reminder_ + settings_.repeat
                                                     : never;
  if (now < due) return {std::nullopt, std::min(due, becomes_break)};
  if (*idle >= idle_before_reminder(settings_.length)) {
    return {std::nullopt, std::min(now + kBreakLookInterval, becomes_break)};
  }
  // Held, it stays due: the last one due comes once at the end, unless a break comes first.
  if (const HeldNow hold = held(); hold.held) {
    return {std::nullopt,
            hold.tells_end ? becomes_break : std::min(now + kBreakLookInterval, becomes_break)};
  }
  reminder_before_ = last_reminder_;
  last_reminder_ = now;
  const Instant again = settings_.repeat.count() > 0 ? now + settings_.repeat : never;
  return {now - stretch_start_, std::min(again, becomes_break)};
}

BreakLoop::BreakLoop(hl_core::Clock& clock, const BreakSettings& settings, IdleReader idle,
                     std::function<HeldNow()> held, std::function<bool(Duration)> remind,
                     std::function<void(std::optional<Instant>)> on_stretch)
    : clock_(clock),
      idle_(std::move(idle)),
      held_(std::move(held)),
      remind_(std::move(remind)),
      on_stretch_(std::move(on_stretch)),
      watch_(settings, clock.now(), clock.monotonic(), clock.boot_time(), idle_.look_every,
             idle_.wakes) {}

Instant BreakLoop::step(Instant) {
  // The time after the read: the idle source may take a moment to answer.
  std::optional<Duration> idle_now;
  try {
    idle_now = idle_.read();
  } catch (const hl_input::InputSourceGone& error) {
    SPDLOG_LOGGER_ERROR(logger(), "Break reminders end: {}", error.what());
    return Instant::max();
  }
  bool told_hold = false;
  const BreakWatch::Step step =
      watch_.look(clock_.now(), clock_.monotonic(), clock_.boot_time(), idle_now, [&] {
        const HeldNow hold = held_();
        told_hold = hold.held && hold.tells_end;
        return hold;
      });
  hold_wakes_ = told_hold;
  if (on_stretch_ && (!told_once_ || told_ != watch_.stretch_start())) {
    told_once_ = true;
    told_ = watch_.stretch_start();
    on_stretch_(told_);
  }
  Instant next_look = step.next_look;
  if (step.remind && !remind_(*step.remind)) {
    watch_.not_shown();
    next_look = std::min(next_look, clock_.now() + kBreakLookInterval);
  }
  return next_look;
}

namespace {

// The stretch file of a running service: gone with the loop that writes it, however the service
// ends, so that the status shows no stretch of a service that has gone.
class StretchFile {
 public:
  explicit StretchFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~StretchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  StretchFile(const StretchFile&) = delete;
  StretchFile& operator=(const StretchFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

std::unique_ptr<Loop> service_break_loop(Service& service, const BreakSettings& settings,
                                         const std::filesystem::path& file) {
  hl_core::Clock& clock = service.clock();
  // Read by the idle source's thread at the user's return: only a break needs waking.
  const auto on_break = std::make_shared<std::atomic<bool>>(false);
  std::optional<IdleReader> idle;
  try {
    idle = machine_idle_reader([&clock, on_break] {
      if (*on_break) clock.wake();
    });
  } catch (const std::exception& error) {
    SPDLOG_LOGGER_ERROR(logger(), "No break reminders: {}", error.what());
    return nullptr;
  }
  SPDLOG_LOGGER_INFO(logger(), "Break reminders after {} at the keyboard",
                     break_text(settings.every));
  return std::make_unique<BreakLoop>(
      clock, settings, std::move(*idle),
      [&service] {
        const auto [hold, told] = service.held_and_told();
        return HeldNow(hold.has_value(), told);
      },
      [&service, length = settings.length,
       unshown = std::make_shared<hl_core::LastingCondition>(logger())](Duration stretch) {
        try {
          // On screen until the break is taken: then it goes.
          service.notify("Time for a break", break_reminder_body(stretch, length), true, "break",
                         NotifyStay::kUntilActedOn);
          unshown->ends("Break reminders shown again");
          return true;
        } catch (const std::exception& error) {
          // Tried again at each look while the notification service is away: said once.
          if (!service.clock().stopped()) {
            unshown->holds(fmt::format("Break reminder not shown: {}", error.what()));
          }
          return false;
        }
      },
      [&service, on_break,
       kept = std::make_shared<StretchFile>(file)](std::optional<Instant> start) {
        *on_break = !start;
        if (start) {
          SPDLOG_LOGGER_INFO(logger(), "Break stretch from {}", hl_core::format_iso(*start));
        } else {
          SPDLOG_LOGGER_INFO(logger(), "On a break");
          service.withdraw("break");
        }
        try {
          write_stretch(kept->path(), start);
        } catch (const std::exception& error) {
          SPDLOG_LOGGER_WARN(logger(), "Cannot keep the stretch for the status: {}", error.what());
        }
      });
}

void break_loop(hl_core::Clock& clock, const BreakSettings& settings, const IdleReader& idle,
                const std::function<HeldNow()>& held,
                const std::function<bool(Duration stretch)>& remind,
                const std::function<void(std::optional<Instant>)>& on_stretch) {
  Loops loops(clock);
  loops.add(std::make_unique<BreakLoop>(clock, settings, idle, held, remind, on_stretch));
  loops.run();
}

}  // namespace hl_notify
