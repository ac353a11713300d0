#pragma once
// A program's arguments as UTF-8 on every system, in the argc/argv form that parsers take.

#include <string>
#include <vector>

#include "hl_core/platform.hpp"

namespace hl_core {

class Arguments {
 public:
  Arguments(int argc, char** argv) : texts_(platform::utf8_arguments(argc, argv)) {
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

}  // namespace hl_core
