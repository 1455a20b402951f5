// The timers of one event loop, soonest first. A Timer lives inside what it
// times (a call's deadline, a connection's handshake or closing) and leaves
// the heap when that ends, however it ends: nothing a finished call or a
// closed connection scheduled stays behind.
#ifndef OMBRIX_RPC_TIMER_HEAP_H_
#define OMBRIX_RPC_TIMER_HEAP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ombrix::rpc {

using Clock = std::chrono::steady_clock;

class TimerHeap {
 public:
  // One timer; `connection` and `stream` say what it times (their meaning
  // is the owner's). Cancelled when destroyed, so the heap never holds a
  // timer whose owner is gone; the heap must outlive its timers.
  class Timer {
   public:
    Timer(uint64_t connection_id, int32_t stream_id)
        : connection(connection_id), stream(stream_id) {}
    ~Timer() { Cancel(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void Cancel();
    bool scheduled() const { return heap_ != nullptr; }
    Clock::time_point when() const { return when_; }

    const uint64_t connection;
    const int32_t stream;

   private:
    friend class TimerHeap;
    TimerHeap* heap_ = nullptr;  // while scheduled
    size_t index_ = 0;           // its place in heap_->timers_
    Clock::time_point when_{};
  };

  TimerHeap() = default;
  TimerHeap(const TimerHeap&) = delete;
  TimerHeap& operator=(const TimerHeap&) = delete;

  // Schedules `timer` at `when`, moving it if it was already scheduled (in
  // this heap or another).
  void Schedule(Timer& timer, Clock::time_point when);

  // Takes out and returns a timer due at `now`, soonest first; null when
  // none is due.
  Timer* PopDue(Clock::time_point now);

  // When the soonest timer is due; nothing when the heap is empty.
  std::optional<Clock::time_point> next() const;

  // Timers scheduled now.
  size_t size() const { return timers_.size(); }

 private:
  void Remove(Timer& timer);
  void Place(Timer* timer, size_t index);
  void SiftUp(size_t index);
  void SiftDown(size_t index);

  std::vector<Timer*> timers_;  // a binary min-heap on when_
};

}  // namespace ombrix::rpc

#endif  // OMBRIX_RPC_TIMER_HEAP_H_
