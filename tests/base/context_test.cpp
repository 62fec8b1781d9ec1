/*
 * Exercises Context as a tree: ending a parent ends what was derived from it, while ending a child
 * leaves its parent running. How a context ended is read from Err(), by its message and through
 * IsDeadlineExceeded and IsContextCanceled. The tests that block give WaitFor a generous limit and
 * then measure the elapsed time, so a missed wake-up shows up as a failure, not as a hang.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, DeadlinePassesToDerivedContextsAndIsReported) {
  Context parent = Context::WithTimeout(Context::Background(), 30ms);
  // The child's own limit of 10s lies far behind the parent's 30ms, so a wait that returns true in
  // under 2s can only have ended through the parent's deadline.
  Context child = Context::WithTimeout(parent, 10s);
  EXPECT_FALSE(child.Done());
  auto start = base::SteadyNow();
  EXPECT_TRUE(child.WaitFor(5s));
  EXPECT_LT(base::SteadyNow() - start, 2s);
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_EQ(child.Err()->Message(), "context deadline exceeded");
  EXPECT_TRUE(IsDeadlineExceeded(*child.Err()));
  EXPECT_FALSE(IsContextCanceled(*child.Err()));
}

TEST(ContextTest, CancelWakesWaitersOfDerivedContexts) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  // The 20ms pause makes it likely that the main thread already blocks in WaitFor when the cancel
  // comes. The thread uses parent by reference, so it must be joined before parent goes out of
  // scope.
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    parent.Cancel();
  });
  auto start = base::SteadyNow();
  EXPECT_TRUE(child.WaitFor(10s));
  EXPECT_LT(base::SteadyNow() - start, 2s);
  t.join();
  EXPECT_EQ(child.Err()->Message(), "context canceled");
  EXPECT_TRUE(IsContextCanceled(*child.Err()));
  // A context derived from an ended one starts ended.
  EXPECT_TRUE(Context::WithCancel(parent).Done());
}

TEST(ContextTest, DerivedContextsEndWithTheirParentAndStartEndedUnderAnEndedOne) {
  struct Case {
    const char* name;
    std::function<Context(const Context&)> derive;
  } cases[] = {
      {"WithCancel", [](const Context& p) { return Context::WithCancel(p); }},
      {"WithDeadline", [](const Context& p) { return Context::WithDeadline(p, base::SteadyNow() + 1h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Context parent = Context::WithCancel(Context::Background());
    Context child = c.derive(parent);
    EXPECT_FALSE(child.Done());
    parent.Cancel();
    ASSERT_TRUE(child.Err().has_value());
    EXPECT_TRUE(IsContextCanceled(*child.Err()));

    Context late = c.derive(parent);
    ASSERT_TRUE(late.Err().has_value());
    EXPECT_TRUE(IsContextCanceled(*late.Err()));
    EXPECT_TRUE(late.WaitFor(10s)) << "an ended context does not wait";
  }
}

// A long-lived context whose short-lived children come and go (one per download) drops the
// gone ones, never the living.
TEST(ContextTest, ChildrenThatAreGoneAreDroppedButLiveOnesStillEnd) {
  Context parent = Context::WithCancel(Context::Background());
  std::vector<Context> living;
  // Each shortLived is destroyed at the end of its round. Rounds 0, 1000, 2000, 3000 and 4000 add
  // a living sibling, so five survivors sit among 5000 dropped children.
  for (int i = 0; i < 5000; ++i) {
    Context shortLived = Context::WithTimeout(parent, 1h);
    if (i % 1000 == 0) living.push_back(Context::WithCancel(parent));
  }
  // Two levels below parent, so the cancel has to travel through living.front() to reach it.
  Context grandchild = Context::WithCancel(living.front());
  parent.Cancel();
  for (const Context& c : living) EXPECT_TRUE(c.Done());
  EXPECT_TRUE(grandchild.Done());
}

TEST(ContextTest, CancelOnlyEndsTheContextAndItsChildren) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
}

}  // namespace
}  // namespace base
