#pragma once
// Test code that must run in a process of its own, to be killed or to meet a lock that the test
// holds: the test program started again, running one named body. Works where fork does not.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace hl_testsupport {

using ChildBody = void (*)(const std::vector<std::string>& args);

/// Makes `body` runnable as `name`; HL_TEST_CHILD calls it.
bool register_child_body(const std::string& name, ChildBody body);

/// Starts the test program again running the body `name` with `args`; its standard output and
/// error are the Process's. The child exits 0 when the body returns, 99 when it throws.
std::unique_ptr<Process> start_child(const std::string& name,
                                     const std::vector<std::string>& args = {});

/// start_child, then waits for the end.
ChildResult run_child(const std::string& name, const std::vector<std::string>& args = {});

/// For the test program's main: when started as a child, runs the body and gives the exit
/// status; otherwise nothing.
std::optional<int> run_child_if_asked(int argc, char** argv);

}  // namespace hl_testsupport

/// Defines a child body: HL_TEST_CHILD(name) { ... use args ... }
#define HL_TEST_CHILD(name)                               \
  static void name(const std::vector<std::string>& args); \
  [[maybe_unused]] static const bool name##_registered =  \
      ::hl_testsupport::register_child_body(#name, name); \
  static void name([[maybe_unused]] const std::vector<std::string>& args)
