#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err().has_value());
  EXPECT_FALSE(bg.wait_for(1ms));
}

TEST(ContextTest, DeadlinePassesToDerivedContextsAndIsReported) {
  Context parent = Context::WithTimeout(Context::Background(), 30ms);
  Context child = Context::WithTimeout(parent, 10s);
  EXPECT_FALSE(child.done());
  auto start = Clock::now();
  EXPECT_TRUE(child.wait_for(5s));
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(child.err().has_value());
  EXPECT_EQ(child.err()->message(), "context deadline exceeded");
  EXPECT_TRUE(is_deadline_exceeded(*child.err()));
  EXPECT_FALSE(is_context_canceled(*child.err()));
}

TEST(ContextTest, CancelWakesWaitersOfDerivedContexts) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    parent.cancel();
  });
  auto start = Clock::now();
  EXPECT_TRUE(child.wait_for(10s));
  EXPECT_LT(Clock::now() - start, 2s);
  t.join();
  EXPECT_EQ(child.err()->message(), "context canceled");
  EXPECT_TRUE(is_context_canceled(*child.err()));
  // A context derived from an ended one starts ended.
  EXPECT_TRUE(Context::WithCancel(parent).done());
}

TEST(ContextTest, CancelOnlyEndsTheContextAndItsChildren) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  child.cancel();
  EXPECT_TRUE(child.done());
  EXPECT_FALSE(parent.done());
}

}  // namespace
}  // namespace base
