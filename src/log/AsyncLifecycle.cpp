#include <pthread.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "log/AsyncQueue.h"
#include "log/SubscriberText.h"

namespace Korvane {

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
    // The one thread not joined: exit was called on it (from the wrapped
    // subscriber), so the process ends on it. A joinable std::thread must
    // not be destroyed.
    if (thread.joinable()) thread.detach();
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
//
// The queues are locked newest first and released oldest first: a
// subscriber that wraps another AsyncSubscriber is made after it, and its
// thread, holding its own `delivering`, takes the older queue's `mutex`;
// locking the older queue first would wait on that thread while it waits
// on the lock taken.
void AsyncSubscriber::Queue::PrepareAllForFork() {
  Lifecycle& lifecycle = Lifecycle::Instance();
  lifecycle.mutex.lock();
  for (auto weak = lifecycle.live.rbegin(); weak != lifecycle.live.rend(); ++weak) {
    if (auto queue = weak->lock()) queue->PrepareFork();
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

}  // namespace Korvane
