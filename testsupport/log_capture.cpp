#include "testsupport/log_capture.hpp"

#include "hl_core/log.hpp"

namespace hl_testsupport {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink calls this with mutex_ already locked, so it must not be locked here again.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line(formatted.data(), formatted.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines_.push_back(std::move(line));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
  sink_->set_formatter(hl_core::make_line_formatter());
  hl_core::root_sinks()->add_sink(sink_);
  hl_core::set_root_level(spdlog::level::debug);
}

LogCapture::~LogCapture() {
  hl_core::root_sinks()->remove_sink(sink_);
  hl_core::set_root_level(spdlog::level::info);
}

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages_after(const std::string& marker) const {
  std::vector<std::string> found;
  for (const auto& line : sink_->lines()) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    const auto from = at + marker.size();
    const auto suffix = line.rfind("  (");
    found.push_back(line.substr(from, suffix == std::string::npos || suffix < from
                                          ? std::string::npos
                                          : suffix - from));
  }
  return found;
}

int LogCapture::count(const std::string& text) const {
  int n = 0;
  // Works on a copy, and a line that holds the text twice counts once.
  for (const auto& line : sink_->lines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace hl_testsupport
