#include <gtest/gtest.h>
#include <signal.h>

// Like the program, the tests never die of a write to a closed pipe.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
