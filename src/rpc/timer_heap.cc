/*
 * Keeps scheduled timers in a vector arranged as a binary min-heap on their due time. Each timer
 * records its heap and its slot, so it can be removed from any position, not just the top.
 * Schedule appends a timer and sifts it up. PopDue and Cancel both go through Remove, which fills
 * the emptied slot with the last entry.
 */
#include "rpc/timer_heap.h"

namespace ombrix::rpc {

void TimerHeap::Timer::Cancel() {
  if (heap_ != nullptr) heap_->Remove(*this);
}

void TimerHeap::Schedule(Timer& timer, Clock::time_point when) {
  // Cancel first, so a timer already in this heap or in another one leaves its old slot before it
  // is pushed here.
  timer.Cancel();
  timer.when_ = when;
  timer.heap_ = this;
  timers_.push_back(&timer);
  timer.index_ = timers_.size() - 1;
  SiftUp(timer.index_);
}

TimerHeap::Timer* TimerHeap::PopDue(Clock::time_point now) {
  if (timers_.empty() || timers_.front()->when_ > now) return nullptr;
  Timer* due = timers_.front();
  Remove(*due);
  return due;
}

std::optional<Clock::time_point> TimerHeap::next() const {
  if (timers_.empty()) return std::nullopt;
  return timers_.front()->when_;
}

void TimerHeap::Remove(Timer& timer) {
  const size_t index = timer.index_;
  timer.heap_ = nullptr;
  Timer* last = timers_.back();
  timers_.pop_back();
  // The removed timer was the last slot, so no hole is left to fill.
  if (last == &timer) return;
  // The last timer takes the removed one's place and moves to where it
  // belongs, up or down.
  Place(last, index);
  SiftUp(index);
  // SiftUp may already have moved the timer, so SiftDown starts from its current index rather than
  // from `index`; only one of the two calls ever moves it.
  SiftDown(last->index_);
}

void TimerHeap::Place(Timer* timer, size_t index) {
  timers_[index] = timer;
  timer->index_ = index;
}

void TimerHeap::SiftUp(size_t index) {
  Timer* timer = timers_[index];
  while (index > 0) {
    const size_t parent = (index - 1) / 2;
    // On equal times the timer stops below its parent.
    if (timers_[parent]->when_ <= timer->when_) break;
    Place(timers_[parent], index);
    index = parent;
  }
  Place(timer, index);
}

void TimerHeap::SiftDown(size_t index) {
  Timer* timer = timers_[index];
  const size_t n = timers_.size();
  for (;;) {
    size_t child = 2 * index + 1;
    if (child >= n) break;
    // Chooses the earlier of the two children; on a tie the left child is used.
    if (child + 1 < n && timers_[child + 1]->when_ < timers_[child]->when_) ++child;
    if (timer->when_ <= timers_[child]->when_) break;
    Place(timers_[child], index);
    index = child;
  }
  Place(timer, index);
}

}  // namespace ombrix::rpc
