#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvane/SubscriberWrappers.h"
#include "Korvane/runtime/Exception.h"
#include "log/GuardedCall.h"

namespace Korvane {

namespace {

using Clock = SummarizingSubscriber::Clock;

// The writer's time prefix: 'D' a digit, anything else itself.
constexpr std::u16string_view kPrefixShape = u"DDDD/DD/DD DD:DD:DD DDD ";

bool HasPrefixShape(std::u16string_view text, std::size_t at) {
  for (std::size_t i = 0; i < kPrefixShape.size(); ++i) {
    const char16_t c = text[at + i];
    if (kPrefixShape[i] == u'D' ? (c < u'0' || c > u'9') : c != kPrefixShape[i]) return false;
  }
  return true;
}

// Equal, or equal but for one span that has the time prefix's shape in
// both: every difference lies inside it.
bool SameLine(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  std::size_t first = 0;
  while (first < n && a[first] == b[first]) ++first;
  if (first == n) return true;
  std::size_t last = n - 1;
  while (a[last] == b[last]) --last;
  const std::size_t width = kPrefixShape.size();
  if (last - first >= width || n < width) return false;
  const std::size_t from = last + 1 >= width ? last + 1 - width : 0;
  const std::size_t to = std::min(first, n - width);
  for (std::size_t at = from; at <= to; ++at) {
    if (HasPrefixShape(a, at) && HasPrefixShape(b, at)) return true;
  }
  return false;
}

Clock::duration Period(std::uint32_t rate) {
  if (rate == 0) return Clock::duration::zero();
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / rate;
}

std::int64_t WholeSecondsUp(Clock::duration d) {
  const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return std::max<std::int64_t>(s, 1);
}

}  // namespace

SummarizingSubscriber::SummarizingSubscriber(std::shared_ptr<LogSubscriber> inner,
                                             SummarizingSubscriberOptions options)
    : LogSubscriber(options.mask),
      inner_(std::move(inner)),
      options_(std::move(options)),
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
  }
  if (!pass) suppressed_.fetch_add(1, std::memory_order_relaxed);
  for (int i = 0; i < pending.size; ++i) Pass(sender, pending.items[i]);
  if (pass) {
    detail::GuardedCall([&] { inner_->OnLog(sender, e); },
                        "SummarizingSubscriber: the wrapped subscriber failed", failures_);
  }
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
  if (options_.window.count() > 0) {
    if (has_last_ && e.get_code() == last_code_ && now - last_passed_ < options_.window &&
        SameLine(e.get_message().View(), last_message_.View())) {
      ++repeats_;
      repeat_bits_ |= e.get_flags();
      return false;
    }
    if (repeats_ > 0) {
      pending.items[pending.size++] = {true, last_code_, repeat_bits_, repeats_, 0};
    }
    has_last_ = true;
    last_code_ = e.get_code();
    released = std::exchange(last_message_, e.get_message());
    last_passed_ = now;
    repeats_ = 0;
    repeat_bits_ = 0;
  }
  return options_.rate == 0 || AdmitRate(e, now, pending);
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
