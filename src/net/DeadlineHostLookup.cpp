#include "Korvane/DeadlineHostLookup.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"
#include "net/HostCache.h"
#include "net/Ipv4Parser.h"
#include "runtime/ForcedUnwind.h"
#include "runtime/OutOfMemory.h"

namespace Korvane {
namespace {

using Answer = std::optional<in_addr>;
using Call = DeadlineHostLookup::SystemCall;

// One name being asked, shared by its callers, the lookup and the worker
// that asks it. Every field but `host` is guarded by the lookup's mutex.
struct Request {
  explicit Request(std::string_view name) : host(name) {}
  const std::string host;
  std::condition_variable answered;
  std::size_t waiters = 0;
  bool started = false;
  bool done = false;
  Answer answer;
  std::exception_ptr error;
};

// What a worker thread shares with the lookup. The lookup's destructor
// settles each worker's fate under `mutex`: one inside the system call is
// left to finish on its own and touches nothing of the lookup afterwards;
// any other is joined and never enters the call again. Neither this nor
// the lookup's mutex is ever taken while the other is held.
struct Worker {
  enum class Fate { kUndecided, kJoined, kLeft };
  std::mutex mutex;
  bool in_call = false;          // guarded by mutex
  Fate fate = Fate::kUndecided;  // guarded by mutex
  std::thread thread;            // touched by the lookup only

  // Marks the worker as inside the call; false once its fate is settled.
  bool EnterCall() {
    std::lock_guard<std::mutex> lock(mutex);
    in_call = fate == Fate::kUndecided;
    return in_call;
  }
  // Marks the worker as out of the call; false when it was left, and its
  // lookup may be gone.
  bool LeaveCall() {
    std::lock_guard<std::mutex> lock(mutex);
    in_call = false;
    return fate != Fate::kLeft;
  }
  // Settles the fate: left when inside the call, else joined.
  Fate Settle() {
    std::lock_guard<std::mutex> lock(mutex);
    fate = in_call ? Fate::kLeft : Fate::kJoined;
    return fate;
  }
};

// Blocks every signal on the calling thread for its life, so that a thread
// started meanwhile inherits the full mask.
class SignalsBlocked {
 public:
  SignalsBlocked() noexcept {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

// Runs `call` for `host`: the answer, or the error it raised in `error`.
KORVANE_CATCHES_FORCED_UNWIND Answer Ask(const Call& call, const char* host,
                                         std::exception_ptr* error) {
  try {
    return call(host);
  } catch (abi::__forced_unwind&) {
    throw;  // a cancellation passes on
  } catch (...) {
    *error = std::current_exception();
  }
  return std::nullopt;
}

// The lookup states left behind in a child of fork, linked through next_remains_,
// so that a leak checker finds them kept rather than lost. Never destroyed.
std::atomic<void*> g_remains{nullptr};

void TraceTimeout(const char* host, std::chrono::milliseconds deadline) {
  Trace::WriteLine(
      String::Concat(u"The host name \"", String::FromNative(host),
                     String::Concat(u"\" timed out after ",
                                    Int32::ToString(static_cast<std::int32_t>(deadline.count())),
                                    u" ms; it is taken as unresolved.")));
}

}  // namespace

class detail::DeadlineLookupCore {
 public:
  explicit DeadlineLookupCore(DeadlineHostLookup::Options options);
  DeadlineLookupCore(const DeadlineLookupCore&) = delete;
  DeadlineLookupCore& operator=(const DeadlineLookupCore&) = delete;

  Answer Lookup(const char* host);
  void Clear() noexcept;
  // Stops the workers (see the header); false in a child of fork, where the
  // workers' state must be left alone (it is then not destroyed).
  bool Stop();
  // Keeps this state, left behind in a child of fork, reachable for good.
  void Remain() noexcept;
  // Enters the lookups that live into the fork handlers, and takes them out.
  static void Register(DeadlineLookupCore* core);
  static void Unregister(const DeadlineLookupCore* core) noexcept;

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Forks;
  // Around fork: every live lookup's lock is held, so that no worker is
  // inside it, and let go of in both processes.
  static void PrepareAllForFork() noexcept;
  static void AfterForkInEither() noexcept;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>()(s);
    }
  };

  TimePoint Now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }
  std::shared_ptr<Request> Join(std::string_view host, std::unique_lock<std::mutex>& lock);
  // Asks on the calling thread and keeps the answer (a child of fork).
  Answer AskHere(const char* host);
  // What a settled request gives: its answer, or its error raised.
  static Answer Settled(const Request& request);
  // Keeps `answer` for its lifetime from now, if memory allows.
  void Keep(std::string_view host, Answer answer) noexcept;
  // The same with the time read and the lock held.
  void Put(std::string_view host, Answer answer, TimePoint now) noexcept;
  void StartWorker();
  void Publish(std::shared_ptr<Request> request, Answer answer, std::exception_ptr error);
  static void Run(DeadlineLookupCore* core, std::shared_ptr<Worker> self,
                  std::shared_ptr<const Call> call);
  // The next request to ask; null when stopping.
  std::shared_ptr<Request> Next();

  const std::chrono::milliseconds deadline_;
  const std::chrono::milliseconds positive_lifetime_;
  const std::chrono::milliseconds negative_lifetime_;
  const std::chrono::milliseconds shutdown_wait_;
  const std::size_t capacity_;
  const std::size_t max_workers_;
  const std::shared_ptr<const Call> call_;
  const DeadlineHostLookup::Clock clock_;
  const pid_t pid_;
  void* next_remains_ = nullptr;  // the next in g_remains

  std::mutex mutex_;
  std::condition_variable work_;                // a request queued, or stopping
  std::condition_variable left_;                // a worker left its loop
  bool stopping_ = false;                       // guarded by mutex_
  std::size_t idle_ = 0;                        // guarded by mutex_
  std::size_t running_ = 0;                     // guarded by mutex_
  std::deque<std::shared_ptr<Request>> queue_;  // guarded by mutex_
  std::unordered_map<std::string, std::shared_ptr<Request>, NameHash, std::equal_to<>>
      in_flight_;                                 // guarded by mutex_
  std::vector<std::shared_ptr<Worker>> workers_;  // guarded by mutex_
  detail::HostCache cache_;                       // guarded by mutex_
};

detail::DeadlineLookupCore::DeadlineLookupCore(DeadlineHostLookup::Options options)
    : deadline_(options.deadline),
      positive_lifetime_(options.positive_lifetime),
      negative_lifetime_(options.negative_lifetime),
      shutdown_wait_(options.shutdown_wait),
      capacity_(options.capacity),
      max_workers_(options.workers == 0 ? 1 : options.workers),
      call_(std::make_shared<const Call>(options.call ? std::move(options.call)
                                                      : Call(&SystemHostLookup))),
      clock_(std::move(options.clock)),
      pid_(::getpid()),
      cache_(options.capacity) {}

Answer detail::DeadlineLookupCore::Lookup(const char* host) {
  // The clock is read outside the lock: no code of the caller runs under it.
  const TimePoint now = Now();
  std::unique_lock<std::mutex> lock(mutex_);
  if (const auto kept = cache_.Find(host, now)) return *kept;
  if (::getpid() != pid_) {
    lock.unlock();
    return AskHere(host);
  }
  const std::shared_ptr<Request> request = Join(host, lock);
  const auto until = std::chrono::steady_clock::now() + deadline_;
  const bool done = request->answered.wait_until(lock, until, [&] { return request->done; });
  --request->waiters;
  if (done) return Settled(*request);
  // The clock is read unlocked; the answer may come meanwhile, and it
  // must not be overwritten by the timeout.
  lock.unlock();
  const TimePoint later = Now();
  lock.lock();
  if (request->done) return Settled(*request);
  if (!request->started && request->waiters == 0) {
    // Nobody waits for it any more and no worker has it: it is not asked.
    std::erase(queue_, request);
    in_flight_.erase(request->host);
  }
  Put(host, std::nullopt, later);
  lock.unlock();
  TraceTimeout(host, deadline_);
  return std::nullopt;
}

Answer detail::DeadlineLookupCore::AskHere(const char* host) {
  std::exception_ptr error;
  const Answer answer = Ask(*call_, host, &error);
  if (error) std::rethrow_exception(error);
  Keep(host, answer);
  return answer;
}

Answer detail::DeadlineLookupCore::Settled(const Request& request) {
  if (request.error) std::rethrow_exception(request.error);
  return request.answer;
}

void detail::DeadlineLookupCore::Keep(std::string_view host, Answer answer) noexcept {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  Put(host, answer, now);
}

void detail::DeadlineLookupCore::Put(std::string_view host, Answer answer, TimePoint now) noexcept {
  try {
    cache_.Put(host, answer, now + (answer ? positive_lifetime_ : negative_lifetime_));
  } catch (const std::bad_alloc&) {
    // Not kept: the next caller asks again.
  }
}

std::shared_ptr<Request> detail::DeadlineLookupCore::Join(std::string_view host,
                                                          std::unique_lock<std::mutex>& lock) {
  if (const auto found = in_flight_.find(host); found != in_flight_.end()) {
    ++found->second->waiters;
    return found->second;
  }
  std::shared_ptr<Request> request;
  detail::OrOutOfMemory([&] {
    request = std::make_shared<Request>(host);
    queue_.push_back(request);
    try {
      in_flight_.emplace(request->host, request);
    } catch (...) {
      queue_.pop_back();
      throw;
    }
  });
  request->waiters = 1;
  if (idle_ == 0 && workers_.size() < max_workers_) {
    try {
      StartWorker();
    } catch (const std::exception&) {         // std::system_error or std::bad_alloc
      if (!workers_.empty()) return request;  // a running worker takes it
      queue_.pop_back();
      in_flight_.erase(request->host);
      lock.unlock();
      throw OutOfMemoryException();
    }
  }
  work_.notify_one();
  return request;
}

void detail::DeadlineLookupCore::StartWorker() {
  auto worker = std::make_shared<Worker>();
  workers_.reserve(workers_.size() + 1);
  {
    const SignalsBlocked blocked;
    worker->thread = std::thread(&DeadlineLookupCore::Run, this, worker, call_);
  }
  workers_.push_back(std::move(worker));
  ++running_;
}

void detail::DeadlineLookupCore::Run(DeadlineLookupCore* core, std::shared_ptr<Worker> self,
                                     std::shared_ptr<const Call> call) {
  while (std::shared_ptr<Request> request = core->Next()) {
    if (!self->EnterCall()) return;  // to be joined: the lookup is going
    std::exception_ptr error;
    const Answer answer = Ask(*call, request->host.c_str(), &error);
    // Left: `core` may be gone. Only `self`, `request` and `call` are
    // touched from here on, through this thread's own references.
    if (!self->LeaveCall()) return;
    core->Publish(std::move(request), answer, std::move(error));
  }
}

std::shared_ptr<Request> detail::DeadlineLookupCore::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_;
  work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
  --idle_;
  if (stopping_) {
    --running_;
    left_.notify_all();
    return nullptr;
  }
  std::shared_ptr<Request> request = std::move(queue_.front());
  queue_.pop_front();
  request->started = true;
  return request;
}

void detail::DeadlineLookupCore::Publish(std::shared_ptr<Request> request, Answer answer,
                                         std::exception_ptr error) {
  const TimePoint now = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept and settled at once, so a caller timing out meanwhile sees either
  // both or neither.
  if (!error) Put(request->host, answer, now);
  request->done = true;
  request->answer = answer;
  // Kept only for callers still waiting, each holding the request: letting
  // go of it below then never destroys an error under the lock.
  if (request->waiters > 0) request->error = std::move(error);
  if (const auto found = in_flight_.find(request->host);
      found != in_flight_.end() && found->second == request) {
    in_flight_.erase(found);
  }
  request->answered.notify_all();
  // Let go of before any caller can go on: a thread that forks once it has
  // its answer leaves no part of the request to this worker alone.
  request.reset();
}

// Every live lookup, for the fork handlers. Never destroyed: lookups made
// or let go of by destructors at exit still find it. Its lock is taken
// before any lookup's lock, never while one is held.
struct detail::DeadlineLookupCore::Forks {
  std::mutex mutex;
  std::vector<DeadlineLookupCore*> live;  // guarded by mutex

  static Forks& Instance() {
    static Forks* const forks = new Forks();
    return *forks;
  }
};

void detail::DeadlineLookupCore::PrepareAllForFork() noexcept {
  Forks& forks = Forks::Instance();
  forks.mutex.lock();
  for (DeadlineLookupCore* core : forks.live) core->mutex_.lock();
}

// The same in the parent and the child: the child's lookups then ask on
// the calling thread (see Lookup), and touch none of what the parent's
// workers, queue and requests hold, which stays reachable through them.
void detail::DeadlineLookupCore::AfterForkInEither() noexcept {
  Forks& forks = Forks::Instance();
  for (DeadlineLookupCore* core : forks.live) core->mutex_.unlock();
  forks.mutex.unlock();
}

void detail::DeadlineLookupCore::Register(DeadlineLookupCore* core) {
  static std::once_flag hooks;
  std::call_once(hooks, [] {
    // Without the handlers the lookup still works; only a child of fork
    // may find its lock held, so a failure here is traced, not raised.
    if (::pthread_atfork(&PrepareAllForFork, &AfterForkInEither, &AfterForkInEither) != 0) {
      Trace::WriteLine(u"DeadlineHostLookup: cannot register the fork handlers");
    }
  });
  Forks& forks = Forks::Instance();
  std::lock_guard<std::mutex> lock(forks.mutex);
  forks.live.push_back(core);
}

void detail::DeadlineLookupCore::Unregister(const DeadlineLookupCore* core) noexcept {
  Forks& forks = Forks::Instance();
  std::lock_guard<std::mutex> lock(forks.mutex);
  std::erase(forks.live, core);
}

void detail::DeadlineLookupCore::Clear() noexcept {
  detail::HostCache dropped(capacity_);
  std::lock_guard<std::mutex> lock(mutex_);
  cache_.Swap(dropped);
}

bool detail::DeadlineLookupCore::Stop() {
  if (::getpid() != pid_) return false;
  std::vector<std::shared_ptr<Worker>> workers;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    left_.wait_for(lock, shutdown_wait_, [&] { return running_ == 0; });
    workers.swap(workers_);
  }
  // A worker not inside the system call now never enters it again, so
  // joining it waits for no lookup.
  for (const std::shared_ptr<Worker>& worker : workers) {
    if (worker->Settle() == Worker::Fate::kLeft) {
      worker->thread.detach();
    } else {
      worker->thread.join();
    }
  }
  return true;
}

DeadlineHostLookup::DeadlineHostLookup() : DeadlineHostLookup(Options()) {}

DeadlineHostLookup::DeadlineHostLookup(Options options) {
  detail::OrOutOfMemory([&] {
    core_ = std::make_unique<detail::DeadlineLookupCore>(std::move(options));
    detail::DeadlineLookupCore::Register(core_.get());
  });
}

DeadlineHostLookup::~DeadlineHostLookup() {
  // In a child of fork the state belongs to threads that are not there:
  // its locks may be held and its condition variables waited on, so it is
  // neither touched nor destroyed. Taken out of the fork handlers only
  // once no worker can enter its lock again.
  const bool stopped = core_->Stop();
  detail::DeadlineLookupCore::Unregister(core_.get());
  if (!stopped) core_.release()->Remain();
}

void detail::DeadlineLookupCore::Remain() noexcept {
  next_remains_ = g_remains.load(std::memory_order_relaxed);
  while (!g_remains.compare_exchange_weak(next_remains_, this, std::memory_order_release,
                                          std::memory_order_relaxed)) {
  }
}

Answer DeadlineHostLookup::operator()(const char* host) {
  if (host == nullptr || *host == '\0') return std::nullopt;
  if (const auto numeric = detail::ParseIpv4(std::string_view(host))) {
    in_addr address{};
    address.s_addr = htonl(*numeric);
    return address;
  }
  return core_->Lookup(host);
}

void DeadlineHostLookup::Clear() { core_->Clear(); }

}  // namespace Korvane
