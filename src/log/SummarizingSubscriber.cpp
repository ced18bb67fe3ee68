#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvane/SubscriberWrappers.h"
#include "Korvane/runtime/Exception.h"
#include "log/GuardedCall.h"
#include "log/PendingLine.h"
#include "log/TimePrefix.h"
#include "runtime/Utf8.h"

namespace Korvane {

namespace {

using Clock = SummarizingSubscriber::Clock;
using detail::kOwnerSeparator;

// The writer's time prefix: 'D' a digit, anything else itself.
constexpr std::u16string_view kPrefixShape = u"DDDD/DD/DD DD:DD:DD DDD ";
static_assert(kPrefixShape.size() == detail::TimePrefix::kLength);

// Whether `c` fits `shape`, a unit of kPrefixShape.
bool Fits(char16_t c, char16_t shape) {
  return shape == u'D' ? (c >= u'0' && c <= u'9') : c == shape;
}

bool HasPrefixShape(std::u16string_view text, std::size_t at) {
  for (std::size_t i = 0; i < kPrefixShape.size(); ++i) {
    if (!Fits(text[at + i], kPrefixShape[i])) return false;
  }
  return true;
}

// Where the first span of the time prefix's form starts in `text`, or npos.
std::size_t FindPrefix(std::u16string_view text) {
  for (std::size_t at = 0; at + kPrefixShape.size() <= text.size(); ++at) {
    if (HasPrefixShape(text, at)) return at;
  }
  return std::u16string_view::npos;
}

// One memcmp: char_traits<char16_t> compares unit by unit. (An empty view
// may have no data, which memcmp must not be given.)
bool Equal(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// `line` equals `last` but for the span of the prefix's form at `prefix`
// in `last` (npos: none), which `line` must have there too.
bool SameLine(std::u16string_view line, std::u16string_view last, std::size_t prefix) {
  if (line.size() != last.size()) return false;
  if (prefix == std::u16string_view::npos) return Equal(line, last);
  const std::size_t tail = prefix + kPrefixShape.size();
  return Equal(line.substr(tail), last.substr(tail)) &&
         Equal(line.substr(0, prefix), last.substr(0, prefix)) && HasPrefixShape(line, prefix);
}

// SameLine for a part of a line: `part`, standing at `at` in a line as long
// as `last`, equals `last` there but for the span of the prefix's form at
// `prefix` (npos: none), where it must have that form.
bool PartMatches(std::u16string_view part, std::size_t at, std::u16string_view last,
                 std::size_t prefix) {
  const std::size_t end = at + part.size();
  const std::size_t tail = prefix + kPrefixShape.size();  // read only with a span
  if (prefix == std::u16string_view::npos || end <= prefix || at >= tail) {
    return Equal(part, last.substr(at, part.size()));
  }
  const std::size_t from = std::max(at, prefix);
  const std::size_t to = std::min(end, tail);
  for (std::size_t i = from; i < to; ++i) {
    if (!Fits(part[i - at], kPrefixShape[i - prefix])) return false;
  }
  return Equal(part.substr(0, from - at), last.substr(at, from - at)) &&
         Equal(part.substr(to - at), last.substr(to, end - to));
}

// Native messages up to this many bytes are decoded on the stack to be
// compared; a longer one is compared once its record is made.
constexpr std::size_t kMaxDecodedUnits = 512;

// SameLine for the line `line` would make, from its parts. False also when
// that cannot be told without the line: a long native message, or a time
// prefix elsewhere than at `prefix`.
bool SameLine(const detail::PendingLine& line, std::u16string_view last, std::size_t prefix) {
  char16_t decoded[kMaxDecodedUnits];
  std::u16string_view message = line.text;
  if (line.is_native) {
    if (line.native.size() > kMaxDecodedUnits) return false;
    message = {decoded, detail::DecodeUtf8(line.native, decoded, kMaxDecodedUnits)};
  }
  std::u16string_view owner;
  if (line.owner_text != nullptr && !line.owner_text->IsNull()) owner = line.owner_text->View();
  const std::size_t head = line.owner_text != nullptr ? owner.size() + kOwnerSeparator.size() : 0;
  const std::size_t time = line.with_time ? kPrefixShape.size() : 0;
  if (head + time + message.size() != last.size()) return false;
  // The time prefix's digits are not given: it can only stand where the
  // span that may differ does.
  if (line.with_time && prefix != head) return false;
  if (line.owner_text != nullptr && !(PartMatches(owner, 0, last, prefix) &&
                                      PartMatches(kOwnerSeparator, owner.size(), last, prefix))) {
    return false;
  }
  return PartMatches(message, head + time, last, prefix);
}

// The window in the clock's unit; one too long for it is as long as it can
// be, one of 0 or less none.
Clock::duration Window(std::chrono::milliseconds window) {
  if (window.count() <= 0) return Clock::duration::zero();
  if (window >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration::max())) {
    return Clock::duration::max();
  }
  return window;
}

Clock::duration Period(std::uint32_t rate) {
  if (rate == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / rate;
}

// The default clock as of its last tick (CLOCK_MONOTONIC_COARSE, on
// Clock's time line), read without the hardware counter: a few
// nanoseconds where Clock::now() takes about twenty. It is never ahead of
// Clock::now() and behind it by about one tick (a few milliseconds);
// kCoarseLag is far more than that.
constexpr Clock::duration kCoarseLag = std::chrono::milliseconds(100);

Clock::time_point CoarseNow() noexcept {
#if defined(CLOCK_MONOTONIC_COARSE)
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) == 0) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec)));
  }
#endif
  return Clock::now();
}

std::int64_t WholeSecondsUp(Clock::duration d) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::max<std::int64_t>(s, 1);
}

}  // namespace

SummarizingSubscriber::SummarizingSubscriber(std::shared_ptr<LogSubscriber> inner,
                                             SummarizingSubscriberOptions options)
    : LogSubscriber(options.mask, &SummarizingSubscriber::Screen),
      inner_(std::move(inner)),
      options_(std::move(options)),
      window_(Window(options_.window)),
      period_(Period(options_.rate)),
      tolerance_(period_ * ((options_.burst == 0 ? options_.rate : options_.burst) - 1)) {
  if (!inner_) throw ArgumentNullException(u"inner");
}

SummarizingSubscriber::~SummarizingSubscriber() { PassPending(); }

Clock::time_point SummarizingSubscriber::Now() const {
  return options_.clock ? options_.clock() : Clock::now();
}

void SummarizingSubscriber::OnLog(const std::shared_ptr<Object>& sender,
                                  const std::shared_ptr<eventArgsLog>& e) {
  if (!e || !Takes(*e)) return;
  const Clock::time_point now = Now();
  Pending pending;
  String released;  // the previous line, let go of after the lock
  bool pass = false;
  {
    detail::MutexLock lock(mutex_);
    pass = Admit(*e, now, pending, released);
    if (!pass) CountLeftOut();
  }
  for (int i = 0; i < pending.size; ++i) Pass(sender, pending.items[i]);
  if (pass) {
    detail::GuardedCall([&] { inner_->OnLog(sender, e); },
                        "SummarizingSubscriber: the wrapped subscriber failed", failures_);
  }
}

bool SummarizingSubscriber::Screen(LogSubscriber& self, const detail::PendingLine& line) {
  return static_cast<SummarizingSubscriber&>(self).LeavesOut(line);
}

// Admit's first test, on the line's parts: only a repeat is left out
// unmade; any other record is compared again, and kept, when it comes.
// With the default clock, the coarse reading settles a line well inside
// the window; nearer its end the record is made and Admit judges it on the
// exact clock, as any other.
bool SummarizingSubscriber::LeavesOut(const detail::PendingLine& line) {
  if (window_ == Clock::duration::zero()) return false;
  const bool coarse = !options_.clock;
  const Clock::time_point now = coarse ? CoarseNow() + kCoarseLag : Now();
  detail::MutexLock lock(mutex_);
  if (!InWindow(line.code, now)) return false;
  if (!SameLine(line, last_message_.View(), last_prefix_)) return false;
  CountRepeat(line.flags);
  CountLeftOut();
  return true;
}

void SummarizingSubscriber::Flush() {
  PassPending();
  detail::GuardedCall([&] { inner_->Flush(); },
                      "SummarizingSubscriber: the wrapped subscriber failed to flush", failures_);
}

void SummarizingSubscriber::PassPending() {
  Pending pending;
  std::vector<Summary> rates;
  {
    detail::MutexLock lock(mutex_);
    try {
      TakeAll(Now(), pending, rates);
    } catch (const std::bad_alloc&) {
      failures_.fetch_add(1, std::memory_order_relaxed);  // the rates not taken wait
    }
  }
  std::sort(rates.begin(), rates.end(),
            [](const Summary& a, const Summary& b) { return a.code < b.code; });
  for (int i = 0; i < pending.size; ++i) Pass(nullptr, pending.items[i]);
  for (const Summary& s : rates) Pass(nullptr, s);
}

// True when `e` passes; the summaries to pass before it go to `pending`.
bool SummarizingSubscriber::Admit(const eventArgsLog& e, Clock::time_point now, Pending& pending,
                                  String& released) {
  if (window_ > Clock::duration::zero()) {
    if (InWindow(e.get_code(), now) &&
        SameLine(e.get_message().View(), last_message_.View(), last_prefix_)) {
      CountRepeat(e.get_flags());
      return false;
    }
    if (repeats_ > 0) {
      pending.items[pending.size++] = {true, last_code_, repeat_bits_, repeats_, 0};
    }
    has_last_ = true;
    last_code_ = e.get_code();
    released = std::exchange(last_message_, e.get_message());
    last_prefix_ = FindPrefix(last_message_.View());
    last_passed_ = now;
    repeats_ = 0;
    repeat_bits_ = 0;
  }
  return options_.rate == 0 || AdmitRate(e, now, pending);
}

// True when a record of `code` at `now` would be a repeat of the last one
// if its line were the same.
bool SummarizingSubscriber::InWindow(std::int32_t code, Clock::time_point now) const {
  return has_last_ && code == last_code_ && now - last_passed_ < window_;
}

void SummarizingSubscriber::CountRepeat(std::uint32_t bits) {
  ++repeats_;
  repeat_bits_ |= bits;
}

// Changed only under the lock, so a plain store will do.
void SummarizingSubscriber::CountLeftOut() {
  suppressed_.store(suppressed_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// The bucket's `due` is when it would be full again were no record to
// come (the generic cell rate algorithm): a record passes while `due` is
// at most `tolerance_` ahead of now, and moves it one period on.
bool SummarizingSubscriber::AdmitRate(const eventArgsLog& e, Clock::time_point now,
                                      Pending& pending) {
  Bucket* bucket = nullptr;
  try {
    bucket = &buckets_[e.get_code()];
  } catch (const std::bad_alloc&) {
    failures_.fetch_add(1, std::memory_order_relaxed);
    return true;  // no room to count it: the record is not held back
  }
  if (bucket->due - now > tolerance_) {
    if (bucket->left_out == 0) bucket->first_left_out = now;
    ++bucket->left_out;
    bucket->bits |= e.get_flags();
    return false;
  }
  bucket->due = std::max(bucket->due, now) + period_;
  if (bucket->left_out > 0) {
    pending.items[pending.size++] = {false, e.get_code(), bucket->bits, bucket->left_out,
                                     WholeSecondsUp(now - bucket->first_left_out)};
    bucket->left_out = 0;
    bucket->bits = 0;
  }
  return true;
}

// Every pending summary: the repeats into `pending`, the rates into `rates`.
void SummarizingSubscriber::TakeAll(Clock::time_point now, Pending& pending,
                                    std::vector<Summary>& rates) {
  if (repeats_ > 0) {
    pending.items[pending.size++] = {true, last_code_, repeat_bits_, repeats_, 0};
    repeats_ = 0;
    repeat_bits_ = 0;
  }
  for (auto& [code, bucket] : buckets_) {
    if (bucket.left_out == 0) continue;
    rates.push_back(
        {false, code, bucket.bits, bucket.left_out, WholeSecondsUp(now - bucket.first_left_out)});
    bucket.left_out = 0;
    bucket.bits = 0;
  }
}

void SummarizingSubscriber::Pass(const std::shared_ptr<Object>& sender, const Summary& summary) {
  detail::GuardedCall(
      [&] {
        char text[96];
        if (summary.repeats) {
          std::snprintf(text, sizeof text, "last message repeated %llu times",
                        static_cast<unsigned long long>(summary.count));
        } else {
          std::snprintf(text, sizeof text, "%llu records with code %d left out in the last %lld s",
                        static_cast<unsigned long long>(summary.count), summary.code,
                        static_cast<long long>(summary.seconds));
        }
        auto record = std::make_shared<eventArgsLog>(summary.code, String::FromNative(text));
        record->set_flags(summary.bits);
        inner_->OnLog(sender, record);
      },
      "SummarizingSubscriber: the wrapped subscriber failed", failures_);
}

}  // namespace Korvane
