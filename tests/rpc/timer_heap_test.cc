// The loop's timers: soonest first, moved and cancelled in place, and gone
// with their owners.
#include "rpc/timer_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace ombrix::rpc {
namespace {

TEST(TimerHeap, FiresDueTimersSoonestFirstWhateverIsCancelledOrMoved) {
  TimerHeap heap;
  const Clock::time_point t0{};
  std::mt19937 rng(7);
  std::vector<std::unique_ptr<TimerHeap::Timer>> timers;
  std::vector<Clock::time_point> when;
  for (int i = 0; i < 2000; ++i) {
    timers.push_back(std::make_unique<TimerHeap::Timer>(i, 0));
    when.push_back(t0 + std::chrono::milliseconds(rng() % 500));
    heap.Schedule(*timers.back(), when.back());
  }
  // A third cancelled, a third moved (some twice), some destroyed.
  for (int i = 0; i < 2000; i += 3) timers[i]->Cancel();
  for (int i = 1; i < 2000; i += 3) {
    when[i] = t0 + std::chrono::milliseconds(rng() % 500);
    heap.Schedule(*timers[i], when[i]);
    if (i % 2) heap.Schedule(*timers[i], when[i]);
  }
  for (int i = 2; i < 2000; i += 30) timers[i].reset();
  size_t expected = 0;
  for (int i = 0; i < 2000; ++i) expected += timers[i] && i % 3 != 0;
  EXPECT_EQ(heap.size(), expected);

  Clock::time_point last = t0;
  size_t fired = 0;
  for (int ms = 0; ms <= 500; ms += 50) {
    const Clock::time_point now = t0 + std::chrono::milliseconds(ms);
    while (TimerHeap::Timer* t = heap.PopDue(now)) {
      EXPECT_FALSE(t->scheduled());
      EXPECT_EQ(t->when(), when[t->connection]);
      EXPECT_LE(t->when(), now);
      EXPECT_GE(t->when(), last);  // never earlier than one already fired
      EXPECT_NE(t->connection % 3, 0u);
      last = t->when();
      ++fired;
    }
    if (heap.next()) {
      EXPECT_GT(*heap.next(), now);
    }
  }
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(heap.size(), 0u);
  EXPECT_FALSE(heap.next());
}

}  // namespace
}  // namespace ombrix::rpc
