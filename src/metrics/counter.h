// Counts written by one thread and read by any: a server's event loop
// counts its own calls, and a scrape reads every loop's counts. The writer
// needs no atomic read-modify-write (no lock prefix, no shared cache line
// taken from other writers): a relaxed load and store of its own counter.
#ifndef OMBRIX_METRICS_COUNTER_H_
#define OMBRIX_METRICS_COUNTER_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ombrix::metrics {

// A count that only its one writer thread raises. Reading it from another
// thread gives some recent value, never a torn one.
class Counter {
 public:
  void Add(uint64_t n = 1) {
    value_.store(value_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  uint64_t value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// Upper bounds of a histogram's buckets, in whole units of what it observes
// (nanoseconds, bytes), rising; a last bucket without bound (+Inf) follows.
template <size_t N>
using Bounds = std::array<uint64_t, N>;

// Observations sorted into buckets: each bucket holds what fell into it
// alone, so that a reader summing them gets a cumulative series that always
// rises and ends at the count, however the writer moves meanwhile.
template <size_t N>
class Histogram {
 public:
  static constexpr size_t kBuckets = N + 1;  // the last one is +Inf

  void Observe(const Bounds<N>& bounds, uint64_t value) {
    size_t i = 0;
    while (i < N && value > bounds[i]) ++i;
    buckets_[i].Add();
    sum_.Add(value);
  }

  // What bucket `i` holds alone (not cumulative).
  uint64_t bucket(size_t i) const { return buckets_[i].value(); }
  uint64_t sum() const { return sum_.value(); }

 private:
  std::array<Counter, kBuckets> buckets_{};
  Counter sum_;
};

}  // namespace ombrix::metrics

#endif  // OMBRIX_METRICS_COUNTER_H_
