#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "log/ReleaseScope.h"
#include "log/SubscriberText.h"
#include "runtime/ForcedUnwind.h"

namespace Korvane {

// The state the thread shares with the subscriber: a ring of `capacity`
// slots (and, for kBlock, the records that found it full), the counters
// Flush() waits on and the thread itself. The writing threads fill it, the
// thread takes everything queued at once and delivers it outside the lock,
// so records are let go of (and the wrapped subscriber runs) unlocked.
struct AsyncSubscriber::Queue : std::enable_shared_from_this<Queue> {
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

// Every queue whose subscriber lives, for the exit and fork handlers, and
// the queues whose thread let go of its own subscriber, which are joined
// later from another thread. Never destroyed: subscribers made or let go
// of by destructors at exit still find it.
struct AsyncSubscriber::Queue::Lifecycle {
  std::mutex mutex;
  std::vector<std::weak_ptr<Queue>> live;  // guarded by mutex
  std::shared_ptr<Queue> to_join;          // guarded by mutex; a list through next_to_join

  static Lifecycle& Instance() {
    static Lifecycle* const lifecycle = new Lifecycle();
    return *lifecycle;
  }
};

// At exit every subscriber still alive delivers what it holds, flushes and
// joins its thread; what is written afterwards is delivered on the writing
// thread.
void AsyncSubscriber::Queue::ShutdownAllAtExit() {
  Lifecycle& lifecycle = Lifecycle::Instance();
  std::vector<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    for (const auto& weak : lifecycle.live) {
      if (auto queue = weak.lock()) queues.push_back(std::move(queue));
    }
  }
  for (const auto& queue : queues) queue->Shutdown();
  std::shared_ptr<Queue> reaped;
  {
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    reaped = std::move(lifecycle.to_join);
  }
  while (reaped) {
    std::thread thread;
    {
      detail::MutexLock lock(reaped->mutex);
      thread = std::move(reaped->thread);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    reaped = std::move(reaped->next_to_join);
  }
}

// Joins the queues waiting for it whose thread has ended.
void AsyncSubscriber::Queue::JoinFinished() {
  Lifecycle& lifecycle = Lifecycle::Instance();
  std::shared_ptr<Queue> finished;
  {
    std::lock_guard<std::mutex> lock(lifecycle.mutex);
    std::shared_ptr<Queue>* link = &lifecycle.to_join;
    while (*link) {
      if ((*link)->Finished()) {
        std::shared_ptr<Queue> done = std::move(*link);
        *link = std::move(done->next_to_join);
        done->next_to_join = std::move(finished);
        finished = std::move(done);
      } else {
        link = &(*link)->next_to_join;
      }
    }
  }
  while (finished) {
    std::thread thread;
    {
      detail::MutexLock lock(finished->mutex);
      thread = std::move(finished->thread);
    }
    if (thread.joinable()) thread.join();  // it has returned: this does not wait
    finished = std::move(finished->next_to_join);
  }
}

// The fork handlers: before fork() every queue is locked with no record in
// the wrapped subscriber's hands (so the child inherits no lock held by a
// thread it does not have); afterwards the parent goes on, and the child
// starts with empty queues (the parent delivers what was queued) whose
// thread is started again at first use.
void AsyncSubscriber::Queue::PrepareAllForFork() {
  Lifecycle& lifecycle = Lifecycle::Instance();
  lifecycle.mutex.lock();
  for (const auto& weak : lifecycle.live) {
    if (auto queue = weak.lock()) queue->PrepareFork();
  }
}

template <void (AsyncSubscriber::Queue::*Step)()>
void AsyncSubscriber::Queue::AfterFork() {
  Lifecycle& lifecycle = Lifecycle::Instance();
  for (const auto& weak : lifecycle.live) {
    if (auto queue = weak.lock()) ((*queue).*Step)();
  }
  lifecycle.mutex.unlock();
}

void AsyncSubscriber::Queue::Register(const std::shared_ptr<Queue>& queue) {
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    // Without the hooks the subscriber still works; only exit and fork
    // lose their guarantees, so a failure here is traced, not raised.
    if (std::atexit(&ShutdownAllAtExit) != 0) {
      detail::TraceNative("AsyncSubscriber: cannot register the exit handler");
    }
    if (::pthread_atfork(&PrepareAllForFork, &AfterFork<&Queue::AfterForkInParent>,
                         &AfterFork<&Queue::AfterForkInChild>) != 0) {
      detail::TraceNative("AsyncSubscriber: cannot register the fork handlers");
    }
  });
  Lifecycle& lifecycle = Lifecycle::Instance();
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  std::erase_if(lifecycle.live, [](const std::weak_ptr<Queue>& q) { return q.expired(); });
  lifecycle.live.push_back(queue);
}

void AsyncSubscriber::Queue::Unregister(const Queue* queue) noexcept {
  Lifecycle& lifecycle = Lifecycle::Instance();
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  std::erase_if(lifecycle.live, [queue](const std::weak_ptr<Queue>& q) {
    const std::shared_ptr<Queue> strong = q.lock();
    return !strong || strong.get() == queue;
  });
}

// Hands a queue whose thread let go of its own subscriber to whoever joins
// it later.
void AsyncSubscriber::Queue::JoinLater(std::shared_ptr<Queue> queue) noexcept {
  Lifecycle& lifecycle = Lifecycle::Instance();
  std::lock_guard<std::mutex> lock(lifecycle.mutex);
  queue->next_to_join = std::move(lifecycle.to_join);
  lifecycle.to_join = std::move(queue);
}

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
  for (std::size_t i = 0; i < n; ++i) Deliver(records[i]);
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
      for (const auto& e : in_hand) Deliver(e);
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
      if (flush || stop) FlushInner();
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
KORVANE_CATCHES_FORCED_UNWIND void AsyncSubscriber::Queue::Deliver(
    const std::shared_ptr<eventArgsLog>& record) {
  const std::shared_ptr<Object> no_sender;
  std::string error;
  try {
    inner->OnLog(no_sender, record);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    failures.fetch_add(1, std::memory_order_relaxed);
    error = detail::CurrentErrorText("AsyncSubscriber: the wrapped subscriber failed");
  }
  if (!error.empty()) detail::TraceNative(error);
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

// With no record in the wrapped subscriber's hands; the thread calling
// fork() may be the queue's own (the wrapped subscriber forking), which
// holds `delivering` already.
void AsyncSubscriber::Queue::PrepareFork() {
  if (!OnWorker()) delivering.lock();
  mutex.lock();
}

void AsyncSubscriber::Queue::AfterForkInParent() {
  mutex.unlock();
  if (!OnWorker()) delivering.unlock();
}

// The child has no thread but the one that forked. Records queued before
// are the parent's to deliver; the thread is started again at first use.
// Condition variables may count waiters the child does not have, so they
// are made anew (their old storage is simply reused).
void AsyncSubscriber::Queue::AfterForkInChild() {
  if (OnWorker()) {  // the wrapped subscriber forked: this thread goes on delivering
    mutex.unlock();
    return;
  }
  new (&thread) std::thread();  // the parent's thread: nothing to join here
  new (&work) std::condition_variable_any();
  new (&room) std::condition_variable_any();
  worker.store(std::thread::id(), std::memory_order_relaxed);
  for (auto& e : ring) e.reset();
  over.clear();
  in_hand.clear();
  head = count = 0;
  queued = delivered = flush_wanted = flushed = 0;
  flush_pending = false;
  writers_waiting = 0;
  state = Worker::kBusy;
  running = false;
  if (stopping) stopped = true;  // being let go of in the parent: deliver here
  mutex.unlock();
  delivering.unlock();
}

AsyncSubscriber::AsyncSubscriber(std::shared_ptr<LogSubscriber> inner, std::size_t capacity,
                                 OverflowPolicy policy) {
  if (!inner) throw ArgumentNullException(u"inner");
  if (capacity == 0) throw ArgumentException(u"AsyncSubscriber: the capacity must not be 0");
  Queue::JoinFinished();
  try {
    queue_ = std::make_shared<Queue>(std::move(inner), capacity, policy);
    Queue::Register(queue_);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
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
  if (e) queue_->Accept(e);
}

void AsyncSubscriber::Flush() { queue_->Flush(); }

std::uint64_t AsyncSubscriber::get_dropped() const noexcept {
  return queue_->dropped.load(std::memory_order_relaxed);
}

std::uint64_t AsyncSubscriber::get_failures() const noexcept {
  return queue_->failures.load(std::memory_order_relaxed);
}

}  // namespace Korvane
