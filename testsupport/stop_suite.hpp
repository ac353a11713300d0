#pragma once
// The stop of a long-running program while its requests hang: against a server that takes
// connections and never answers, and against one whose replies come late. One suite; each
// program's tests instantiate it with what the program must keep.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/testserver_process.hpp"

namespace hl_testsupport {

struct StopCase {
  /// The program and its arguments.
  std::string program{};
  std::vector<std::string> args{};
  /// The stand-in server's own arguments.
  std::vector<std::string> server_args{};
  /// The late replies are to the requests whose path holds this (every request when empty).
  std::string slow_path{};
  /// From the start to the stop: long enough for the program to be held in a request.
  std::chrono::milliseconds held{1500};
  /// Before the first start, with the stand-in server running; what it returns lives until
  /// the end of the test (a notification service, say).
  std::function<std::shared_ptr<void>(TestServer& server)> prepare{};
  /// Right before each stop.
  std::function<void()> before_stop{};
  /// After each stop, with the server of the row (its name, for messages): what the program
  /// must have kept.
  std::function<void(const std::string& row, int port)> kept{};
};

/// Prints the program's name in the test's name.
std::string stop_case_name(const ::testing::TestParamInfo<StopCase>& info);
/// The program's path, where a failure names the case (rather than the struct's bytes).
void PrintTo(const StopCase& stop_case, std::ostream* out);

class StopsAtOnceWhateverTheServerDoes : public ::testing::TestWithParam<StopCase> {};

}  // namespace hl_testsupport
