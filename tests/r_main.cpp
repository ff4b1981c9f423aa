// The main of the tests that need R: R's API belongs to the thread that
// started R, so R starts here, once, before the tests run in this thread.
#include <gtest/gtest.h>

#include "tests/embedded_r.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as the build does to register them) needs no R.
  if (!GTEST_FLAG_GET(list_tests)) startEmbeddedR();
  return RUN_ALL_TESTS();
}
