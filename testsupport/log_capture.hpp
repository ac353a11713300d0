#pragma once
// Captures what the named loggers write while a test runs.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hl_testsupport {

/// Attaches a sink to the root sinks for its lifetime and records every line (formatted with
/// the line format, without the line end). Also lowers the threshold to DEBUG meanwhile.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  /// Number of lines that contain `text`.
  int count(const std::string& text) const;
  bool contains(const std::string& text) const { return count(text) > 0; }
  /// The messages of the lines that contain `marker`, from just after it to the line format's
  /// "  (logger:line)" suffix, in order.
  std::vector<std::string> messages_after(const std::string& marker) const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace hl_testsupport
