/*
 * Starts the test program again with a marker option and a body's name, and on the other side
 * recognises that option and runs the body.
 */
#include "testsupport/child.hpp"

#include <cstdio>
#include <exception>
#include <map>

namespace hl_testsupport {
namespace {

constexpr const char* kChildOption = "--hl-test-child";

std::map<std::string, ChildBody>& bodies() {
  // Bodies register during static initialisation, whose order across source files isn't fixed; a
  // function-local static exists from its first use.
  static std::map<std::string, ChildBody> registered;
  return registered;
}

}  // namespace

bool register_child_body(const std::string& name, ChildBody body) {
  bodies()[name] = body;
  return true;
}

std::unique_ptr<Process> start_child(const std::string& name,
                                     const std::vector<std::string>& args) {
  // With args {"a", "b"} the child sees argc 5: its program, the option, the name, then a and b,
  // which run_child_if_asked takes from argv + 3.
  std::vector<std::string> all = {kChildOption, name};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<Process>(this_program(), all);
}

ChildResult run_child(const std::string& name, const std::vector<std::string>& args) {
  return start_child(name, args)->wait();
}

std::optional<int> run_child_if_asked(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != kChildOption) return std::nullopt;
  const auto found = bodies().find(argv[2]);
  if (found == bodies().end()) {
    std::fprintf(stderr, "no test child named %s\n", argv[2]);
    // Differs from the 99 of a body that throws, so a missing registration can be told apart.
    return 98;
  }
  try {
    found->second(std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "child failed: %s\n", error.what());
    std::fflush(nullptr);
    return 99;
  }
  std::fflush(nullptr);
  return 0;
}

}  // namespace hl_testsupport
