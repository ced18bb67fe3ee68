#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "log/SubscriberText.h"
#include "runtime/ForcedUnwind.h"

namespace Korvane {

static_assert(AsyncSubscriberOptions().capacity == AsyncSubscriber::kDefaultCapacity);

// The queue: a ring of `capacity` slots. The writing threads fill it, the
// thread takes everything queued at once and delivers it outside the lock,
// so records are let go of (and the wrapped subscriber runs) unlocked.
struct AsyncSubscriber::Queue {
  // What the thread is doing, so that writers wake it only when needed.
  enum class Worker {
    kBusy,       // delivering: sees new records when it looks again
    kLingering,  // waiting a little for more: woken once half the queue is full
    kIdle,       // asleep: woken by the next record
  };
  // How long the thread waits for more records after a delivery before it
  // sleeps: records arriving meanwhile are delivered together, and their
  // writers make no system call to wake it.
  static constexpr std::chrono::milliseconds kLinger{1};

  struct Item {
    std::shared_ptr<eventArgsLog> record;
    std::weak_ptr<Object> sender;
  };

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
    if (capacity > std::vector<Item>().max_size()) throw std::bad_alloc();
    return capacity;
  }

  void Push(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e);
  void Flush();
  void Stop();
  void Run();

  const std::shared_ptr<LogSubscriber> inner;
  const OverflowPolicy policy;
  const std::size_t capacity;   // of the ring
  const std::size_t watermark;  // queued records that end a linger
  std::thread::id worker;       // set before the thread starts, read-only afterwards
  std::uint32_t flush_on = 0;   // the same
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> failures{0};
  std::vector<Item> in_hand;  // the thread's alone: what it delivers next

  detail::Mutex mutex;
  std::condition_variable_any work;  // the thread waits here
  std::condition_variable_any room;  // blocked writers and Flush() wait here
  std::vector<Item> ring KORVANE_GUARDED_BY(mutex);
  std::size_t head KORVANE_GUARDED_BY(mutex) = 0;  // the oldest item
  std::size_t count KORVANE_GUARDED_BY(mutex) = 0;
  std::uint64_t queued KORVANE_GUARDED_BY(mutex) = 0;        // items ever queued
  std::uint64_t delivered KORVANE_GUARDED_BY(mutex) = 0;     // items ever delivered
  std::uint64_t flush_wanted KORVANE_GUARDED_BY(mutex) = 0;  // flush once delivered reaches it
  std::uint64_t flushed KORVANE_GUARDED_BY(mutex) = 0;       // delivered when the last flush ran
  bool flush_pending KORVANE_GUARDED_BY(mutex) = false;
  Worker state KORVANE_GUARDED_BY(mutex) = Worker::kBusy;
  std::size_t writers_waiting KORVANE_GUARDED_BY(mutex) = 0;
  bool stopping KORVANE_GUARDED_BY(mutex) = false;

 private:
  bool HasWork() const KORVANE_REQUIRES(mutex) { return count > 0 || stopping || flush_pending; }
  void WaitForWork() KORVANE_REQUIRES(mutex);
  void Deliver(std::vector<Item>& batch);
  void FlushInner();
};

void AsyncSubscriber::Queue::Push(const std::shared_ptr<Object>& sender,
                                  const std::shared_ptr<eventArgsLog>& e) {
  detail::MutexLock lock(mutex);
  while (count == capacity) {
    if (policy == OverflowPolicy::kDropNewest) {
      dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    ++writers_waiting;
    room.wait(mutex);
    --writers_waiting;
  }
  Item& slot = ring[(head + count) % capacity];
  slot.record = e;
  slot.sender = sender;
  ++count;
  ++queued;
  if ((state == Worker::kIdle && count == 1) ||
      (state == Worker::kLingering && count == watermark)) {
    work.notify_one();
  }
}

// A flush that ran after `delivered` reached `target` covers every record
// queued before this call; otherwise one is asked for and waited for.
void AsyncSubscriber::Queue::Flush() {
  if (std::this_thread::get_id() == worker) return;  // from the wrapped subscriber
  detail::MutexLock lock(mutex);
  const std::uint64_t target = queued;
  if (flushed >= target) return;
  if (!flush_pending || flush_wanted < target) flush_wanted = target;
  flush_pending = true;
  work.notify_one();
  while (flushed < target) room.wait(mutex);
}

void AsyncSubscriber::Queue::Stop() {
  detail::MutexLock lock(mutex);
  stopping = true;
  work.notify_one();
}

void AsyncSubscriber::Queue::Run() {
  for (;;) {
    bool flush = false;
    std::uint64_t flush_target = 0;
    bool stop = false;
    {
      detail::MutexLock lock(mutex);
      WaitForWork();
      for (; count > 0; --count) {
        in_hand.push_back(std::move(ring[head]));
        head = (head + 1) % capacity;
      }
      if (writers_waiting > 0) room.notify_all();
      stop = stopping && in_hand.empty();
    }
    const std::size_t n = in_hand.size();
    Deliver(in_hand);  // empties it
    {
      detail::MutexLock lock(mutex);
      delivered += n;
      if (flush_pending && delivered >= flush_wanted) {
        flush = true;
        flush_target = flush_wanted;
        flush_pending = false;
      }
    }
    if (flush || stop) FlushInner();
    if (flush) {
      detail::MutexLock lock(mutex);
      if (flush_target > flushed) flushed = flush_target;
      room.notify_all();
    }
    if (stop) return;
  }
}

// Lingers while fewer than `watermark` records wait, then sleeps until
// there is something to do.
void AsyncSubscriber::Queue::WaitForWork() {
  if (HasWork()) return;
  state = Worker::kLingering;
  const auto until = std::chrono::steady_clock::now() + kLinger;
  while (count < watermark && !stopping && !flush_pending) {
    if (work.wait_until(mutex, until) == std::cv_status::timeout) break;
  }
  if (!HasWork()) {
    state = Worker::kIdle;
    while (!HasWork()) work.wait(mutex);
  }
  state = Worker::kBusy;
}

// Records of one writer come in runs, so the sender is taken once per run:
// each take is an atomic step on the writer's reference count, which the
// writing thread is busy with too.
KORVANE_CATCHES_FORCED_UNWIND void AsyncSubscriber::Queue::Deliver(std::vector<Item>& batch) {
  std::shared_ptr<Object> sender;
  const std::weak_ptr<Object>* taken = nullptr;  // the item `sender` came from
  bool flush = false;                            // a record of the batch asks for it
  for (Item& item : batch) {
    flush = flush || (item.record->get_flags() & flush_on) != 0;
    if (taken == nullptr || item.sender.owner_before(*taken) || taken->owner_before(item.sender)) {
      sender = item.sender.lock();
      taken = &item.sender;
    }
    std::string error;
    try {
      inner->OnLog(sender, item.record);
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      failures.fetch_add(1, std::memory_order_relaxed);
      error = detail::CurrentErrorText("AsyncSubscriber: the wrapped subscriber failed");
    }
    if (!error.empty()) detail::TraceNative(error);
  }
  sender.reset();
  batch.clear();
  if (flush) FlushInner();
}

KORVANE_CATCHES_FORCED_UNWIND void AsyncSubscriber::Queue::FlushInner() {
  std::string error;
  try {
    inner->Flush();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    failures.fetch_add(1, std::memory_order_relaxed);
    error = detail::CurrentErrorText("AsyncSubscriber: the wrapped subscriber failed to flush");
  }
  if (!error.empty()) detail::TraceNative(error);
}

AsyncSubscriber::AsyncSubscriber(std::shared_ptr<LogSubscriber> inner, std::size_t capacity,
                                 OverflowPolicy policy)
    : AsyncSubscriber(std::move(inner), AsyncSubscriberOptions{capacity, policy}) {}

AsyncSubscriber::AsyncSubscriber(std::shared_ptr<LogSubscriber> inner,
                                 const AsyncSubscriberOptions& options)
    : LogSubscriber(options.mask) {
  if (!inner) throw ArgumentNullException(u"inner");
  if (options.capacity == 0) {
    throw ArgumentException(u"AsyncSubscriber: the capacity must not be 0");
  }
  try {
    queue_ = std::make_shared<Queue>(std::move(inner), options.capacity, options.policy);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
  queue_->flush_on = options.flush_on;
  // The thread holds the queue, not this object, so it can outlive it.
  std::shared_ptr<Queue> queue = queue_;
  detail::MutexLock lock(queue->mutex);  // the thread waits until `worker` is set
  thread_ = std::thread([queue] {
    { detail::MutexLock wait(queue->mutex); }
    queue->Run();
  });
  queue_->worker = thread_.get_id();
}

AsyncSubscriber::~AsyncSubscriber() {
  queue_->Stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last reference went on the thread itself (it holds the writer
    // while it delivers): the thread finishes the queue and ends on its own.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void AsyncSubscriber::OnLog(const std::shared_ptr<Object>& sender,
                            const std::shared_ptr<eventArgsLog>& e) {
  if (e && Takes(*e)) queue_->Push(sender, e);
}

void AsyncSubscriber::Flush() { queue_->Flush(); }

std::uint64_t AsyncSubscriber::get_dropped() const noexcept {
  return queue_->dropped.load(std::memory_order_relaxed);
}

std::uint64_t AsyncSubscriber::get_failures() const noexcept {
  return queue_->failures.load(std::memory_order_relaxed);
}

}  // namespace Korvane
