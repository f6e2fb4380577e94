/*
 * Exercises how the end of a context, whether by Cancel, by a timeout or by being derived from an
 * ended parent, reaches its descendants, and how SleepFor reports it. The first test inspects
 * state without waiting; the second uses a real thread and short real sleeps.
 */
#include "core/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace varo {
namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineAndCancellationPropagateToChildren) {
  Context root = Context::Background();
  EXPECT_FALSE(root.Done());
  EXPECT_FALSE(root.Deadline().has_value());

  Context parent = Context::WithCancel(root);
  Context child = Context::WithTimeout(parent, 1h);
  Context grandchild = Context::WithCancel(child);
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(grandchild.Err().message(), "context canceled");
  EXPECT_EQ(grandchild.Err().kind(), ErrorKind::kCanceled);
  EXPECT_FALSE(root.Done());

  // A child of an ended context starts ended.
  EXPECT_TRUE(Context::WithCancel(parent).Done());

  // A negative timeout puts the deadline in the past, so the context is expired at once; Remaining
  // then gives zero, not minus one second.
  Context expired = Context::WithTimeout(root, -1s);
  EXPECT_EQ(expired.Err().message(), "context deadline exceeded");
  EXPECT_EQ(expired.Err().kind(), ErrorKind::kDeadlineExceeded);
  EXPECT_EQ(*expired.Remaining(), Context::Clock::duration::zero());

  // A child never outlives its parent's deadline.
  Context shortp = Context::WithTimeout(root, 1s);
  Context longc = Context::WithTimeout(shortp, 1h);
  EXPECT_EQ(longc.Deadline(), shortp.Deadline());
}

TEST(Context, SleepWakesOnCancelFromAnotherThread) {
  Context ctx = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(ctx);
  // The cancel may land before or during the sleep, and both orders must give false.
  std::thread t([&] { ctx.Cancel(); });
  // Would block for an hour if the wake-up were lost.
  EXPECT_FALSE(child.SleepFor(1h));
  t.join();

  EXPECT_TRUE(Context::Background().SleepFor(1ms));
  EXPECT_FALSE(Context::WithTimeout(Context::Background(), 5ms).SleepFor(1h));
}

}  // namespace
}  // namespace varo
