#include <gtest/gtest.h>

#include "testsupport/temp_home.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new hl_testsupport::TempHomeEnvironment);
  return RUN_ALL_TESTS();
}
