// Test entry: every test run gets its own home folder, so that instances
// created by the tests write their data folders there and never into the
// user's Documents. A test that hangs names itself (support/test_watch.h).
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "support/test_watch.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  velostrin::test::watchTestsFromEnvironment();
  velostrin::test::TempHome home;
  return RUN_ALL_TESTS();
}
