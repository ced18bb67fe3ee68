// Subscribers that pass records on to others: Tee hands each record to
// several subscribers, SummarizingSubscriber keeps a flood of one line (or
// of one code) from reaching its subscriber and says what it left out.
//
// Errors to the console, everything to a rotating file, both behind one
// background thread, floods summarised:
//
//   auto console = std::make_shared<StreamSubscriber>(STDERR_FILENO, false, kError);
//   auto file = std::make_shared<FileSubscriber>(path, FileSubscriberOptions{.max_size = 1 << 20});
//   auto sink = std::make_shared<SummarizingSubscriber>(
//       std::make_shared<AsyncSubscriber>(std::make_shared<Tee>(console, file)));
//   log->add__event_log(sink->Handler());
//
// Like the other ready-made subscribers, these never raise into the writer:
// an error a wrapped subscriber raises is written to the trace output and
// counted in get_failures(), and the others still get the record.
#ifndef KORVANE_SUBSCRIBERWRAPPERS_H_
#define KORVANE_SUBSCRIBERWRAPPERS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Korvane/Export.h"
#include "Korvane/LogRecord.h"
#include "Korvane/Subscribers.h"
#include "Korvane/internal/ThreadAnnotations.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

// Hands each record it takes (by its own mask) to every subscriber it was
// made with, in that order, on the calling thread; Flush() flushes each.
// Each subscriber tests its own mask as well. Holds its subscribers for its
// whole life and changes nothing after construction, so it may be called
// from any number of threads at once when its subscribers may (the
// ready-made ones may).
class KORVANE_API Tee final : public LogSubscriber {
 public:
  // Raises ArgumentNullException when any subscriber is absent.
  explicit Tee(std::vector<std::shared_ptr<LogSubscriber>> outs);
  // Tee(console, file): the same for subscribers named one by one.
  template <class... Subscribers>
  requires(sizeof...(Subscribers) > 0 && (std::is_base_of_v<LogSubscriber, Subscribers> &&
                                          ...)) explicit Tee(std::shared_ptr<Subscribers>... outs)
      : Tee(std::vector<std::shared_ptr<LogSubscriber>>{std::move(outs)...}) {}

  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override;
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }
  void Flush() override;

  // Errors raised by the subscribers (each record or flush counted once per
  // subscriber that raised).
  [[nodiscard]] std::uint64_t get_failures() const noexcept {
    return failures_.load(std::memory_order_relaxed);
  }

 private:
  const std::vector<std::shared_ptr<LogSubscriber>> outs_;
  std::atomic<std::uint64_t> failures_{0};
};

struct SummarizingSubscriberOptions {
  using Clock = std::chrono::steady_clock;
  // A record equal to the one before it (see SummarizingSubscriber) within
  // this time of that one's passing is left out; 0 (or less): repeats all
  // pass.
  std::chrono::milliseconds window{5000};
  // Records of one code let through per second (a token bucket); 0: no
  // limit.
  std::uint32_t rate = 0;
  // Records of one code that may pass at once after a quiet time (the
  // bucket's size); 0: the same as `rate`.
  std::uint32_t burst = 0;
  std::uint32_t mask = kAllCategories;  // the records taken (LogSubscriber)
  // The time source for the window and the rate; empty: Clock::now. For
  // tests. Read once for each record taken, and once more for a record a
  // writer asked about before making it (see SummarizingSubscriber) and
  // then made. When empty, a writer's question is answered with the
  // system's coarse monotonic clock (on Clock's time line, a few
  // nanoseconds to read, a tick behind) where that shows the line more than
  // 100 ms inside the window; a line nearer the end is made and judged on
  // Clock::now, so where the window ends is told as exactly as for a record.
  std::function<Clock::time_point()> clock;
};

// Passes records to `inner`, leaving out floods:
// - Repeats. A record whose code and message equal those of the record
//   before it, within `window` of that one's passing, is left out. The
//   messages are compared apart from the writer's time prefix, which
//   differs from one line to the next: the first span of the form
//   "YYYY/MM/DD hh:mm:ss mmm " in the earlier message may differ when the
//   later one has that form there too; everything else, the owner's text
//   included, must be equal. When a different record comes, or the same one after the window
//   (which then passes, and a new window starts), the line "last message
//   repeated N times" goes first.
// - Rate. With `rate` set, each code may pass `rate` records a second with
//   bursts of `burst`; the rest are left out, and when the next record of
//   that code passes, the line "N records with code C left out in the last
//   S s" goes first (S: whole seconds since the first one left out, rounded
//   up). A repeat left out uses no share of the rate.
// A summary is a record of its own, made when it is passed on (its time
// stamp), with the code of the records it counts and the union of their
// category bits, so the subscribers' masks treat it as they treat them; it
// reaches `inner` with the sender of the record that ended it (absent from
// Flush() and destruction).
// Nothing runs without a record: a window that ends in silence is reported
// at the next record, Flush() or destruction, which pass every pending
// summary on, the repeats first, then the rates by code (Flush() then
// flushes `inner`). The rate keeps one small entry
// per code seen.
//
// A writer whose subscribers all refuse a write by their masks but this
// one, subscribed through Handler(), asks it before it composes the line: a
// repeat is then left out with no line or record made (and counted as
// above, with the same results). Wrapped in another subscriber (a Tee, an
// AsyncSubscriber), or beside another that takes the write, it is handed
// the record as usual.
//
// get_suppressed() counts the records left out. Thread-safe: the state is
// guarded by a lock that is never held while `inner` runs, so `inner` is
// called on the writing threads, at once by several when several write,
// and must allow that (the ready-made subscribers do); between threads, a
// summary and the record that ended it may reach `inner` after a record of
// another thread.
class KORVANE_API SummarizingSubscriber final : public LogSubscriber {
 public:
  using Clock = SummarizingSubscriberOptions::Clock;

  // Raises ArgumentNullException for an absent `inner`.
  explicit SummarizingSubscriber(std::shared_ptr<LogSubscriber> inner,
                                 SummarizingSubscriberOptions options = {});
  // Passes every pending summary on.
  ~SummarizingSubscriber() override;
  SummarizingSubscriber(const SummarizingSubscriber&) = delete;
  SummarizingSubscriber& operator=(const SummarizingSubscriber&) = delete;

  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override;
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }
  void Flush() override;

  // Records left out, repeats and over the rate.
  [[nodiscard]] std::uint64_t get_suppressed() const noexcept {
    return suppressed_.load(std::memory_order_relaxed);
  }
  // Errors raised by `inner`, and summaries lost for lack of memory.
  [[nodiscard]] std::uint64_t get_failures() const noexcept {
    return failures_.load(std::memory_order_relaxed);
  }

 private:
  // A summary to pass on once the lock is released.
  struct Summary {
    bool repeats;  // else a rate summary
    std::int32_t code;
    std::uint32_t bits;
    std::uint64_t count;
    std::int64_t seconds;  // rate summaries
  };
  struct Pending {
    Summary items[2]{};
    int size = 0;
  };
  struct Bucket {
    Clock::time_point due{};  // when the bucket is full again, as a time
    std::uint64_t left_out = 0;
    std::uint32_t bits = 0;
    Clock::time_point first_left_out{};
  };

  [[nodiscard]] Clock::time_point Now() const;
  // The question a writer asks before it makes a record (see
  // detail::SubscriberGate): true for a repeat, counted as one.
  KORVANE_NO_EXPORT static bool Screen(LogSubscriber& self, const detail::PendingLine& line);
  KORVANE_NO_EXPORT bool LeavesOut(const detail::PendingLine& line);
  bool Admit(const eventArgsLog& e, Clock::time_point now, Pending& pending, String& released)
      KORVANE_REQUIRES(mutex_);
  bool AdmitRate(const eventArgsLog& e, Clock::time_point now, Pending& pending)
      KORVANE_REQUIRES(mutex_);
  [[nodiscard]] bool InWindow(std::int32_t code, Clock::time_point now) const
      KORVANE_REQUIRES(mutex_);
  void CountRepeat(std::uint32_t bits) KORVANE_REQUIRES(mutex_);
  void CountLeftOut() KORVANE_REQUIRES(mutex_);
  void TakeAll(Clock::time_point now, Pending& pending, std::vector<Summary>& rates)
      KORVANE_REQUIRES(mutex_);
  void Pass(const std::shared_ptr<Object>& sender, const Summary& summary);
  void PassPending();

  const std::shared_ptr<LogSubscriber> inner_;
  const SummarizingSubscriberOptions options_;
  const Clock::duration window_;
  const Clock::duration period_;     // between records of one code at the rate
  const Clock::duration tolerance_;  // how far ahead of now a bucket's `due` may be
  detail::Mutex mutex_;
  // The last record that was not a repeat, and the repeats left out since.
  bool has_last_ KORVANE_GUARDED_BY(mutex_) = false;
  std::int32_t last_code_ KORVANE_GUARDED_BY(mutex_) = 0;
  String last_message_ KORVANE_GUARDED_BY(mutex_);
  std::size_t last_prefix_ KORVANE_GUARDED_BY(mutex_) = 0;  // where its time prefix is, or npos
  Clock::time_point last_passed_ KORVANE_GUARDED_BY(mutex_);
  std::uint64_t repeats_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::uint32_t repeat_bits_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::int32_t, Bucket> buckets_ KORVANE_GUARDED_BY(mutex_);
  std::atomic<std::uint64_t> suppressed_{0};
  std::atomic<std::uint64_t> failures_{0};
};

}  // namespace Korvane

#endif  // KORVANE_SUBSCRIBERWRAPPERS_H_
