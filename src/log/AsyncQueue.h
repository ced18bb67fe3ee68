// The state an AsyncSubscriber shares with its thread, and the thread.
// Internal to the library: AsyncSubscriber.cpp is the queue and its
// thread, AsyncLifecycle.cpp what exit and fork do to every queue.
#ifndef KORVANE_SRC_LOG_ASYNCQUEUE_H_
#define KORVANE_SRC_LOG_ASYNCQUEUE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Korvane/Subscribers.h"

namespace Korvane {

// The state the thread shares with the subscriber: a ring of `capacity`
// slots (and, for kBlock, the records that found it full), the counters
// Flush() waits on and the thread itself. The writing threads fill it, the
// thread takes everything queued at once and delivers it outside the lock,
// so records are let go of (and the wrapped subscriber runs) unlocked.
struct KORVANE_NO_EXPORT AsyncSubscriber::Queue : std::enable_shared_from_this<Queue> {
  // What the thread is doing, so that writers wake it only when needed.
  enum class Worker {
    kBusy,       // delivering: sees new records when it looks again
    kLingering,  // waiting a little for more: woken once half the queue is full
    kIdle,       // asleep: woken by the next record
  };
  // What Push did with a record.
  enum class Pushed { kQueued, kQueuedOverCapacity, kDeliverHere };
  // How long the thread waits for more records after a delivery before it
  // sleeps: records arriving meanwhile are delivered together, and their
  // writers make no system call to wake it.
  static constexpr std::chrono::milliseconds kLinger{1};

  // Every allocation the thread needs is made here, where its failure is
  // raised (std::bad_alloc, also for more slots than a vector can hold):
  // the thread allocates nothing, as a failure there could only end the
  // process.
  Queue(std::shared_ptr<LogSubscriber> inner_, std::size_t capacity_, OverflowPolicy policy_)
      : inner(std::move(inner_)),
        policy(policy_),
        capacity(capacity_),
        watermark(capacity_ / 2 > 0 ? capacity_ / 2 : 1),
        ring(Slots(capacity_)) {
    in_hand.reserve(capacity);
  }

  static std::size_t Slots(std::size_t capacity) {
    if (capacity > std::vector<std::shared_ptr<eventArgsLog>>().max_size()) throw std::bad_alloc();
    return capacity;
  }

  void Accept(const std::shared_ptr<eventArgsLog>& e);
  void Flush();
  void StartWorker() KORVANE_REQUIRES(mutex);
  void Shutdown();
  void PrepareFork() KORVANE_NO_THREAD_SAFETY_ANALYSIS;
  void AfterForkInParent() KORVANE_NO_THREAD_SAFETY_ANALYSIS;
  void AfterForkInChild() KORVANE_NO_THREAD_SAFETY_ANALYSIS;
  // Every subscriber's queue, at exit and at fork (below).
  struct Lifecycle;
  static void Register(const std::shared_ptr<Queue>& queue);
  static void Unregister(const Queue* queue) noexcept;
  static void JoinLater(std::shared_ptr<Queue> queue) noexcept;
  static void JoinFinished();
  static void ShutdownAllAtExit();
  static void PrepareAllForFork();
  template <void (Queue::*Step)()>
  static void AfterFork();

  [[nodiscard]] bool OnWorker() const noexcept {
    return worker.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }
  [[nodiscard]] bool Finished() KORVANE_EXCLUDES(mutex) {
    detail::MutexLock lock(mutex);
    return !running;
  }

  const std::shared_ptr<LogSubscriber> inner;
  const OverflowPolicy policy;
  const std::size_t capacity;   // of the ring
  const std::size_t watermark;  // queued records that end a linger
  // Records with these bits are followed by a flush of `inner`; set before
  // the thread starts, read-only afterwards.
  std::uint32_t flush_on = 0;
  [[nodiscard]] bool AsksFlush(const eventArgsLog& e) const noexcept {
    return (e.get_flags() & flush_on) != 0;
  }
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> failures{0};
  std::atomic<std::thread::id> worker{};  // set by the thread itself
  // The thread's alone: what it delivers next.
  std::vector<std::shared_ptr<eventArgsLog>> in_hand;
  // Held while the wrapped subscriber runs, by the thread or by a caller
  // delivering on its own thread once the thread has stopped. Taken before
  // `mutex` where both are held.
  detail::Mutex delivering;
  // The thread that holds `delivering` to deliver on its own thread, so
  // that the wrapped subscriber writing back is delivered nested.
  std::atomic<std::thread::id> deliverer{};
  // A queue whose thread let go of the subscriber waits here to be joined.
  std::shared_ptr<Queue> next_to_join;

  detail::Mutex mutex;
  std::condition_variable_any work;  // the thread waits here
  std::condition_variable_any room;  // writers, Flush() and Shutdown() wait here
  std::vector<std::shared_ptr<eventArgsLog>> ring KORVANE_GUARDED_BY(mutex);
  // kBlock's records that found the ring full, oldest first; each one's
  // writer waits, with no lock of a writer held, until it is empty.
  std::vector<std::shared_ptr<eventArgsLog>> over KORVANE_GUARDED_BY(mutex);
  std::size_t head KORVANE_GUARDED_BY(mutex) = 0;  // the oldest item
  std::size_t count KORVANE_GUARDED_BY(mutex) = 0;
  std::uint64_t queued KORVANE_GUARDED_BY(mutex) = 0;        // items ever queued
  std::uint64_t delivered KORVANE_GUARDED_BY(mutex) = 0;     // items ever delivered
  std::uint64_t flush_wanted KORVANE_GUARDED_BY(mutex) = 0;  // flush once delivered reaches it
  std::uint64_t flushed KORVANE_GUARDED_BY(mutex) = 0;       // delivered when the last flush ran
  bool flush_pending KORVANE_GUARDED_BY(mutex) = false;
  Worker state KORVANE_GUARDED_BY(mutex) = Worker::kBusy;
  std::size_t writers_waiting KORVANE_GUARDED_BY(mutex) = 0;
  std::thread thread KORVANE_GUARDED_BY(mutex);
  bool running KORVANE_GUARDED_BY(mutex) = false;   // a thread delivers, or is to be joined
  bool stopping KORVANE_GUARDED_BY(mutex) = false;  // the thread is to finish and end
  bool stopped KORVANE_GUARDED_BY(mutex) = false;   // callers deliver on their own thread

 private:
  Pushed Push(const std::shared_ptr<eventArgsLog>& e) KORVANE_EXCLUDES(mutex);
  void Run();
  bool HasWork() const KORVANE_REQUIRES(mutex) { return count > 0 || stopping || flush_pending; }
  void WaitForWork() KORVANE_REQUIRES(mutex);
  void TakeBatch() KORVANE_REQUIRES(mutex);
  // What a caller waits for: room in the ring (no record beyond it), or
  // the flush of everything queued before `target`.
  enum class Until { kRoom, kFlushed };
  bool Done(Until until, std::uint64_t target) const KORVANE_REQUIRES(mutex) {
    if (stopped) return true;
    return until == Until::kRoom ? over.empty() : flushed >= target;
  }
  void WaitUntil(Until until, std::uint64_t target) noexcept;
  void WaitAfterLocks(Until until, std::uint64_t target) noexcept;
  void Deliver(const std::shared_ptr<eventArgsLog>& record);
  // Takes `delivering` unless this thread holds it already.
  void DeliverHere(const std::shared_ptr<eventArgsLog>* records, std::size_t n,
                   bool flush) KORVANE_NO_THREAD_SAFETY_ANALYSIS;
  void FlushInner();
};

}  // namespace Korvane

#endif  // KORVANE_SRC_LOG_ASYNCQUEUE_H_
