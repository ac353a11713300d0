#include <gtest/gtest.h>

#include "testsupport/child.hpp"
#include "testsupport/temp_home.hpp"

int main(int argc, char** argv) {
  // A child started by a test runs in the test's temporary home, which it inherits.
  if (const auto status = hl_testsupport::run_child_if_asked(argc, argv)) return *status;
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new hl_testsupport::TempHomeEnvironment);
  return RUN_ALL_TESTS();
}
