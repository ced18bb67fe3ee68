#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "log/AsyncQueue.h"
#include "log/GuardedCall.h"
#include "log/ReleaseScope.h"
#include "runtime/OutOfMemory.h"

namespace Korvane {

void AsyncSubscriber::Queue::Accept(const std::shared_ptr<eventArgsLog>& e) {
  switch (Push(e)) {
    case Pushed::kQueued:
      return;
    case Pushed::kQueuedOverCapacity:
      WaitAfterLocks(Until::kRoom, 0);
      return;
    case Pushed::kDeliverHere:
      DeliverHere(&e, 1, false);
      return;
  }
}

// Delivers on the calling thread, once the thread has stopped; nested when
// the wrapped subscriber writes back on this thread.
void AsyncSubscriber::Queue::DeliverHere(const std::shared_ptr<eventArgsLog>* records,
                                         std::size_t n, bool flush) {
  const std::thread::id self = std::this_thread::get_id();
  const bool nested = deliverer.load(std::memory_order_relaxed) == self;
  if (!nested) delivering.lock();
  struct Release {
    Queue& queue;
    bool nested;
    ~Release() KORVANE_NO_THREAD_SAFETY_ANALYSIS {
      if (nested) return;
      queue.deliverer.store(std::thread::id(), std::memory_order_relaxed);
      queue.delivering.unlock();
    }
  } release{*this, nested};
  deliverer.store(self, std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    Deliver(records[i]);
    flush = flush || AsksFlush(*records[i]);
  }
  if (flush) FlushInner();
}

// A record that finds the ring full waits in `over` (kBlock), or is
// dropped (kDropNewest). Once the thread has stopped, the caller delivers.
AsyncSubscriber::Queue::Pushed AsyncSubscriber::Queue::Push(
    const std::shared_ptr<eventArgsLog>& e) {
  detail::MutexLock lock(mutex);
  if (stopped) return Pushed::kDeliverHere;
  if (!running && !stopping) {
    try {
      StartWorker();  // in a child process, at first use
    } catch (...) {
      stopped = true;
      return Pushed::kDeliverHere;
    }
  }
  Pushed pushed = Pushed::kQueued;
  if (count < capacity && over.empty()) {
    ring[(head + count) % capacity] = e;
    ++count;
  } else if (policy == OverflowPolicy::kDropNewest) {
    dropped.fetch_add(1, std::memory_order_relaxed);
    return pushed;
  } else {
    try {
      over.push_back(e);
    } catch (const std::bad_alloc&) {
      // No memory to queue it beyond the ring: wait for room here, unless
      // only this thread can make it.
      if (OnWorker()) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return pushed;
      }
      ++writers_waiting;
      while (count == capacity && !stopped) room.wait(mutex);
      --writers_waiting;
      if (stopped) return Pushed::kDeliverHere;
      ring[(head + count) % capacity] = e;
      ++count;
    }
    // The thread itself (the wrapped subscriber writing) must not wait for
    // room only it can make.
    if (!over.empty() && !OnWorker()) pushed = Pushed::kQueuedOverCapacity;
  }
  ++queued;
  if ((state == Worker::kIdle && count == 1) ||
      (state == Worker::kLingering && (count == watermark || !over.empty()))) {
    work.notify_one();
  }
  return pushed;
}

// A flush that ran after `delivered` reached `target` covers every record
// queued before this call; otherwise one is asked for and waited for.
void AsyncSubscriber::Queue::Flush() {
  if (OnWorker()) return;  // from the wrapped subscriber: it flushes after its batch
  std::uint64_t target = 0;
  bool here = false;  // the thread has stopped: records went straight to the wrapped subscriber
  {
    detail::MutexLock lock(mutex);
    here = stopped;
    if (!here) {
      target = queued;
      if (flushed >= target) return;
      if (!flush_pending || flush_wanted < target) flush_wanted = target;
      flush_pending = true;
      work.notify_one();
    }
  }
  if (here) {
    DeliverHere(nullptr, 0, true);
  } else {
    WaitAfterLocks(Until::kFlushed, target);
  }
}

// Waits, on `room`, until `done` holds.
void AsyncSubscriber::Queue::WaitUntil(Until until, std::uint64_t target) noexcept {
  detail::MutexLock lock(mutex);
  ++writers_waiting;
  while (!Done(until, target)) room.wait(mutex);
  --writers_waiting;
}

// Waits once the writer operation this thread is in (the outermost one)
// has released its locks, or at once outside any: the thread may be
// waiting for the wrapped subscriber, which may need those locks (to
// remove itself, to write to that writer).
void AsyncSubscriber::Queue::WaitAfterLocks(Until until, std::uint64_t target) noexcept {
  struct Waiter {
    std::shared_ptr<Queue> queue;
    Until until;
    std::uint64_t target;
    void operator()(const void*) const noexcept { queue->WaitUntil(until, target); }
  };
  std::shared_ptr<const void> waiter;
  try {
    waiter = std::shared_ptr<const void>(static_cast<const void*>(this),
                                         Waiter{shared_from_this(), until, target});
  } catch (const std::bad_alloc&) {
    WaitUntil(until, target);  // no memory to wait later: wait now
    return;
  }
  detail::ReleaseScope::Hold(std::move(waiter));
}

void AsyncSubscriber::Queue::StartWorker() {
  thread = std::thread([self = shared_from_this()] { self->Run(); });
  running = true;
}

// Stops the thread once it has delivered everything queued and flushed
// the wrapped subscriber, then joins it. On the thread itself (the wrapped
// subscriber let go of the last reference) it returns at once: the thread
// delivers the rest after that call and is joined later.
void AsyncSubscriber::Queue::Shutdown() {
  std::thread joined;
  bool later = false;
  {
    detail::MutexLock lock(mutex);
    stopping = true;
    work.notify_one();
    if (OnWorker()) {
      later = running;
    } else {
      joined = std::move(thread);
    }
  }
  if (later) JoinLater(shared_from_this());
  if (OnWorker()) return;
  if (joined.joinable()) joined.join();
  {
    detail::MutexLock lock(mutex);
    while (running) room.wait(mutex);  // another Shutdown joins it
  }
  // What is left was queued once the thread had ended: delivered here, one
  // at a time, so that nothing is allocated.
  detail::MutexLock deliver(delivering);
  bool any = false;
  for (;;) {
    std::shared_ptr<eventArgsLog> e;
    {
      detail::MutexLock lock(mutex);
      if (count == 0) {
        stopped = true;
        room.notify_all();
        break;
      }
      e = std::move(ring[head]);
      head = (head + 1) % capacity;
      --count;
      if (!over.empty()) {
        ring[(head + count) % capacity] = std::move(over.front());
        over.erase(over.begin());
        ++count;
      }
    }
    Deliver(e);
    any = true;
  }
  if (any) FlushInner();
}

void AsyncSubscriber::Queue::TakeBatch() {
  for (; count > 0; --count) {
    in_hand.push_back(std::move(ring[head]));
    head = (head + 1) % capacity;
  }
  const std::size_t moved = std::min(over.size(), capacity);
  for (std::size_t i = 0; i < moved; ++i) ring[(head + i) % capacity] = std::move(over[i]);
  count = moved;
  over.erase(over.begin(), over.begin() + static_cast<std::ptrdiff_t>(moved));
  if (writers_waiting > 0) room.notify_all();
}

void AsyncSubscriber::Queue::Run() {
  worker.store(std::this_thread::get_id(), std::memory_order_relaxed);
  for (;;) {
    bool flush = false;
    std::uint64_t flush_target = 0;
    bool stop = false;
    {
      detail::MutexLock lock(mutex);
      WaitForWork();
      TakeBatch();
      stop = stopping && in_hand.empty();
    }
    const std::size_t n = in_hand.size();
    {
      detail::MutexLock deliver(delivering);
      bool asked = false;  // a record of the batch asks for a flush
      for (const auto& e : in_hand) {
        Deliver(e);
        asked = asked || AsksFlush(*e);
      }
      in_hand.clear();
      {
        detail::MutexLock lock(mutex);
        delivered += n;
        if (flush_pending && delivered >= flush_wanted) {
          flush = true;
          flush_target = flush_wanted;
          flush_pending = false;
        }
      }
      if (flush || stop || asked) FlushInner();
    }
    detail::MutexLock lock(mutex);
    if (flush && flush_target > flushed) flushed = flush_target;
    if (stop) {
      running = false;
      flushed = queued;
      worker.store(std::thread::id(), std::memory_order_relaxed);  // ids are reused
    }
    if (flush || stop) room.notify_all();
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

// The wrapped subscriber gets no sender: the thread holds no reference to
// the writer, so that a writer always ends on the thread that lets it go.
void AsyncSubscriber::Queue::Deliver(const std::shared_ptr<eventArgsLog>& record) {
  const std::shared_ptr<Object> no_sender;
  detail::GuardedCall([&] { inner->OnLog(no_sender, record); },
                      "AsyncSubscriber: the wrapped subscriber failed", failures);
}

void AsyncSubscriber::Queue::FlushInner() {
  detail::GuardedCall([&] { inner->Flush(); },
                      "AsyncSubscriber: the wrapped subscriber failed to flush", failures);
}

static_assert(AsyncSubscriberOptions().capacity == AsyncSubscriber::kDefaultCapacity);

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
  Queue::JoinFinished();
  detail::OrOutOfMemory([&] {
    queue_ = std::make_shared<Queue>(std::move(inner), options.capacity, options.policy);
    queue_->flush_on = options.flush_on;
    Queue::Register(queue_);
  });
  try {
    detail::MutexLock lock(queue_->mutex);
    queue_->StartWorker();
  } catch (...) {
    Queue::Unregister(queue_.get());
    throw;
  }
}

AsyncSubscriber::~AsyncSubscriber() {
  Queue::Unregister(queue_.get());
  queue_->Shutdown();
  if (!queue_->OnWorker()) Queue::JoinFinished();
}

void AsyncSubscriber::OnLog(const std::shared_ptr<Object>& /*sender*/,
                            const std::shared_ptr<eventArgsLog>& e) {
  if (e && Takes(*e)) queue_->Accept(e);
}

void AsyncSubscriber::Flush() { queue_->Flush(); }

std::uint64_t AsyncSubscriber::get_dropped() const noexcept {
  return queue_->dropped.load(std::memory_order_relaxed);
}

std::uint64_t AsyncSubscriber::get_failures() const noexcept {
  return queue_->failures.load(std::memory_order_relaxed);
}

}  // namespace Korvane
