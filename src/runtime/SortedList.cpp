#include "Korvane/runtime/SortedList.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>

#include "Korvane/runtime/Exception.h"
#include "runtime/Collation.h"
#include "runtime/ErrorText.h"
#include "runtime/OutOfMemory.h"
#include "runtime/SortedListAccess.h"

namespace Korvane {

namespace {

constexpr std::size_t kMaxEntries =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

[[noreturn]] void ThrowDuplicate(const String& key) {
  throw ArgumentException(String::Concat(String(u"An entry with the same key already exists: "),
                                         detail::QuoteInput(key.View()), String(u".")));
}

void RequireKey(const String& key) {
  if (key.IsNull()) throw ArgumentNullException(u"key");
}

// Sorts `entries` into key order, raising as SortedList::Assign does.
void SortCheckedUnguarded(const detail::Collation& collation,
                          std::vector<SortedList::Entry>& entries) {
  bool fast = collation.OrdersAsciiAlnumAsRoot();
  for (const auto& entry : entries) {
    RequireKey(entry.key);
    fast = fast && detail::IsAsciiAlnum(entry.key.View());
  }
  // One test of every key instead of two per comparison.
  const auto compare = [&collation, fast](const String& a, const String& b) {
    return fast ? detail::CompareKnownAsciiAlnum(a.View(), b.View())
                : collation.CompareByIcu(a.View(), b.View());
  };
  const std::size_t size = entries.size();
  bool ascending = true;
  for (std::size_t i = 1; i < size && ascending; ++i) {
    ascending = compare(entries[i - 1].key, entries[i].key) < 0;
  }
  if (ascending) return;
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare(entries[a].key, entries[b].key) < 0;
  });
  // Equal keys stay in array order, so the second of each run is the one
  // that clashes; report the first such in array order.
  std::size_t clash = size;
  for (std::size_t i = 1; i < size; ++i) {
    if (compare(entries[order[i - 1]].key, entries[order[i]].key) == 0) {
      clash = std::min(clash, order[i]);
    }
  }
  if (clash != size) ThrowDuplicate(entries[clash].key);
  std::vector<SortedList::Entry> sorted;
  sorted.reserve(size);
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

// Sorts as above, then makes chunks of the entries.
detail::ChunkedEntries SortIntoChunks(const detail::Collation& collation,
                                      std::vector<SortedList::Entry>&& entries) {
  return detail::OrOutOfMemory([&] {
    SortCheckedUnguarded(collation, entries);
    return detail::ChunkedEntries::FromSorted(std::move(entries));
  });
}

}  // namespace

namespace detail {

// ---- SortedListState

std::size_t SortedListState::CheckedIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Size()) {
    throw ArgumentException(String(u"Index was out of range of the sorted list."));
  }
  return static_cast<std::size_t>(index);
}

SortedListState::Probe SortedListState::ProbeFor(const String& key) const noexcept {
  const std::u16string_view text = key.View();
  return {text, other_keys_ == 0 && collation_->OrdersAsciiAlnumAsRoot() && IsAsciiAlnum(text)};
}

int SortedListState::Order(std::u16string_view stored, const Probe& probe) const {
  return probe.fast ? CompareKnownAsciiAlnum(stored, probe.text)
                    : collation_->CompareByIcu(stored, probe.text);
}

void SortedListState::CountKey(const String& key, bool added) noexcept {
  // Only a collation with the fast path needs the count.
  if (!collation_->OrdersAsciiAlnumAsRoot() || IsAsciiAlnum(key.View())) return;
  added ? ++other_keys_ : --other_keys_;
}

SortedListState::Position SortedListState::Find(const String& key) const {
  return Find(ProbeFor(key));
}

namespace {

// The search of Find with one comparison kind, so that the loops carry no
// test of which comparison applies.
template <class Compare>
SortedListState::Position FindWith(const ChunkedEntries& entries, std::u16string_view probe,
                                   Compare compare) {
  const auto& chunks = entries.Chunks();
  if (chunks.empty()) return {{0, 0}, false};
  // The first chunk whose last key is not below the probe...
  std::size_t low = 0;
  std::size_t high = chunks.size() - 1;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = compare(entries.LastKey(middle), probe);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      return {{middle, chunks[middle].size() - 1}, true};
    }
  }
  // ...then inside it.
  const auto& chunk = chunks[low];
  std::size_t first = 0;
  std::size_t last = chunk.size();
  while (first < last) {
    const std::size_t middle = first + (last - first) / 2;
    const int order = compare(chunk[middle].key.View(), probe);
    if (order < 0) {
      first = middle + 1;
    } else if (order > 0) {
      last = middle;
    } else {
      return {{low, middle}, true};
    }
  }
  return {{low, first}, false};
}

}  // namespace

SortedListState::Position SortedListState::Find(const Probe& probe) const {
  if (probe.fast) return FindWith(entries_, probe.text, CompareKnownAsciiAlnum);
  const Collation& collation = *collation_;
  return FindWith(entries_, probe.text, [&collation](std::u16string_view a, std::u16string_view b) {
    return collation.CompareByIcu(a, b);
  });
}

void SortedListState::Insert(const String& key, std::shared_ptr<Object>&& value) {
  const Probe probe = ProbeFor(key);
  const auto& chunks = entries_.Chunks();
  ChunkedEntries::Place place{0, 0};
  // Keys arriving in ascending order append after one comparison.
  if (!chunks.empty()) {
    const int order = Order(entries_.LastKey(chunks.size() - 1), probe);
    if (order == 0) ThrowDuplicate(key);
    if (order < 0) {
      place = {chunks.size() - 1, chunks.back().size()};
    } else {
      const Position found = Find(probe);
      if (found.found) ThrowDuplicate(key);
      place = found.place;
    }
  }
  if (Size() >= kMaxEntries) throw OutOfMemoryException(String(u"The sorted list is full."));
  Entry entry{key, std::move(value)};
  try {
    entries_.Insert(place, std::move(entry));
  } catch (const std::bad_alloc&) {
    value = std::move(entry.value);  // the caller's again: let go of outside any lock
    throw OutOfMemoryException();
  }
  if (!probe.fast) CountKey(key, true);
}

std::shared_ptr<Object> SortedListState::Erase(ChunkedEntries::Place place) noexcept {
  Entry entry = entries_.Erase(place);
  CountKey(entry.key, false);
  return std::move(entry.value);
}

ChunkedEntries SortedListState::Replace(ChunkedEntries&& fresh) noexcept {
  ChunkedEntries old = std::move(entries_);
  entries_ = std::move(fresh);
  other_keys_ = 0;
  entries_.ForEach([this](const Entry& entry) { CountKey(entry.key, true); });
  return old;
}

std::vector<SortedListState::Entry> SortedListState::Snapshot() const {
  std::vector<Entry> entries;
  entries.reserve(Size());
  for (const auto& chunk : entries_.Chunks()) {
    entries.insert(entries.end(), chunk.begin(), chunk.end());
  }
  return entries;
}

}  // namespace detail

// ---- SortedList

SortedList::SortedList() : SortedList(detail::Collation::ForProcessLocale()) {}

SortedList::SortedList(const detail::Collation& collation) noexcept : state_(collation) {}

SortedList::~SortedList() = default;

bool SortedList::IsSynchronized() const noexcept { return false; }

void SortedList::Add(const String& key, std::shared_ptr<Object> value) {
  RequireKey(key);
  state_.Insert(key, std::move(value));
}

void SortedList::Clear() {
  // Values are released after the list is empty, so that a destructor that
  // looks at this list sees it in a valid state.
  detail::ChunkedEntries old = state_.Replace({});
}

std::int32_t SortedList::Count() const { return static_cast<std::int32_t>(state_.Size()); }

std::shared_ptr<Object> SortedList::GetByIndex(std::int32_t index) const {
  return state_.Entries().At(state_.CheckedIndex(index)).value;
}

String SortedList::GetKey(std::int32_t index) const {
  return state_.Entries().At(state_.CheckedIndex(index)).key;
}

std::vector<std::shared_ptr<Object>> SortedList::GetValueList() const {
  std::vector<std::shared_ptr<Object>> values;
  values.reserve(state_.Size());
  state_.Entries().ForEach([&values](const Entry& entry) { values.push_back(entry.value); });
  return values;
}

std::vector<String> SortedList::GetKeyList() const {
  std::vector<String> keys;
  keys.reserve(state_.Size());
  state_.Entries().ForEach([&keys](const Entry& entry) { keys.push_back(entry.key); });
  return keys;
}

std::vector<SortedList::Entry> SortedList::Snapshot() const { return state_.Snapshot(); }

// The operations here call no virtual operation of their own: the
// synchronised wrapper runs them on itself while holding its lock.
bool SortedList::ContainsKey(const String& key) const {
  RequireKey(key);
  return state_.Find(key).found;
}

std::int32_t SortedList::IndexOfKey(const String& key) const {
  RequireKey(key);
  const auto found = state_.Find(key);
  return found.found ? static_cast<std::int32_t>(state_.Entries().IndexOf(found.place)) : -1;
}

bool SortedList::TryGetValue(const String& key, std::shared_ptr<Object>& value) const {
  RequireKey(key);
  const auto found = state_.Find(key);
  if (!found.found) return false;
  value = state_.Entries().Get(found.place).value;
  return true;
}

bool SortedList::Remove(const String& key) {
  RequireKey(key);
  const auto found = state_.Find(key);
  if (!found.found) return false;
  std::shared_ptr<Object> released = state_.Erase(found.place);
  return true;
}

void SortedList::RemoveAt(std::int32_t index) {
  const std::size_t at = state_.CheckedIndex(index);
  std::shared_ptr<Object> released = state_.Erase(state_.Entries().Locate(at));
}

void SortedList::Assign(std::vector<Entry> entries) {
  detail::ChunkedEntries fresh = SortIntoChunks(state_.UsedCollation(), std::move(entries));
  detail::ChunkedEntries old = state_.Replace(std::move(fresh));
}

namespace detail {

// The wrapper that SortedList::Synchronized gives. It either forwards to a
// wrapped list or, when made by the library for a fresh list, keeps the
// entries in its own base part (one allocation instead of two). Values it
// drops in Clear, Remove, RemoveAt and Assign are released after the lock
// is let go, its own entries and a wrapped list's alike: a value whose
// destructor uses the list must not find the lock held.
class SynchronizedSortedList final : public SortedList {
 public:
  explicit SynchronizedSortedList(const Collation& collation) noexcept : SortedList(collation) {}
  explicit SynchronizedSortedList(std::shared_ptr<SortedList> wrapped) noexcept
      : SortedList(wrapped->state_.UsedCollation()), wrapped_(std::move(wrapped)) {}

  [[nodiscard]] String ToString() const override { return String(u"Korvane::SortedList"); }
  [[nodiscard]] bool IsSynchronized() const noexcept override { return true; }

  // `value` is moved only into a new entry: refused, it is let go by the
  // caller after the lock is released (a wrapped list gets a copy).
  void Add(const String& key, std::shared_ptr<Object> value) override {
    Lock lock(mutex_);
    if (wrapped_) {
      wrapped_->Add(key, value);
    } else {
      RequireKey(key);
      state_.Insert(key, std::move(value));
    }
  }

  void Clear() override {
    std::vector<Entry> released;
    ChunkedEntries own;
    Lock lock(mutex_);
    if (wrapped_) {
      released = wrapped_->Snapshot();  // keeps the values alive past the lock
      wrapped_->Clear();
    } else {
      own = state_.Replace({});
    }
    lock.unlock();
  }

  [[nodiscard]] std::int32_t Count() const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->Count() : SortedList::Count();
  }

  [[nodiscard]] std::shared_ptr<Object> GetByIndex(std::int32_t index) const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->GetByIndex(index) : SortedList::GetByIndex(index);
  }

  [[nodiscard]] String GetKey(std::int32_t index) const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->GetKey(index) : SortedList::GetKey(index);
  }

  [[nodiscard]] std::vector<std::shared_ptr<Object>> GetValueList() const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->GetValueList() : SortedList::GetValueList();
  }

  [[nodiscard]] std::vector<String> GetKeyList() const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->GetKeyList() : SortedList::GetKeyList();
  }

  [[nodiscard]] std::vector<Entry> Snapshot() const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->Snapshot() : SortedList::Snapshot();
  }

  [[nodiscard]] bool ContainsKey(const String& key) const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->ContainsKey(key) : SortedList::ContainsKey(key);
  }

  [[nodiscard]] std::int32_t IndexOfKey(const String& key) const override {
    Lock lock(mutex_);
    return wrapped_ ? wrapped_->IndexOfKey(key) : SortedList::IndexOfKey(key);
  }

  // What `value` held is let go after the lock is released.
  bool TryGetValue(const String& key, std::shared_ptr<Object>& value) const override {
    std::shared_ptr<Object> found;
    Lock lock(mutex_);
    const bool present =
        wrapped_ ? wrapped_->TryGetValue(key, found) : SortedList::TryGetValue(key, found);
    lock.unlock();
    if (present) value.swap(found);
    return present;
  }

  bool Remove(const String& key) override {
    std::shared_ptr<Object> released;
    Lock lock(mutex_);
    if (wrapped_) {
      return wrapped_->TryGetValue(key, released) && wrapped_->Remove(key);
    }
    RequireKey(key);
    const auto found = state_.Find(key);
    if (!found.found) return false;
    released = state_.Erase(found.place);
    lock.unlock();
    return true;
  }

  void RemoveAt(std::int32_t index) override {
    std::shared_ptr<Object> released;
    Lock lock(mutex_);
    if (wrapped_) {
      released = wrapped_->GetByIndex(index);
      wrapped_->RemoveAt(index);
    } else {
      released = state_.Erase(state_.Entries().Locate(state_.CheckedIndex(index)));
    }
    lock.unlock();
  }

  void Assign(std::vector<Entry> entries) override {
    std::vector<Entry> released;
    if (wrapped_) {
      SortCheckedUnguarded(state_.UsedCollation(), entries);  // outside the lock
      Lock lock(mutex_);
      released = wrapped_->Snapshot();  // keeps the old values alive past the lock
      wrapped_->Assign(std::move(entries));
      lock.unlock();
      return;
    }
    // Sorted and made into chunks outside the lock; the collation never changes.
    ChunkedEntries own = SortIntoChunks(state_.UsedCollation(), std::move(entries));
    Lock lock(mutex_);
    own = state_.Replace(std::move(own));
    lock.unlock();
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  const std::shared_ptr<SortedList> wrapped_;  // absent: the entries are this object's own
  mutable std::mutex mutex_;                   // guards every operation
};

void SortedListAccess::SortChecked(const Collation& collation,
                                   std::vector<SortedList::Entry>& entries) {
  detail::OrOutOfMemory([&] { SortCheckedUnguarded(collation, entries); });
}

std::shared_ptr<SortedList> SortedListAccess::NewSynchronized(
    const Collation& collation, std::vector<SortedList::Entry> sorted) {
  auto list = std::make_shared<SynchronizedSortedList>(collation);
  list->state_.Replace(ChunkedEntries::FromSorted(std::move(sorted)));
  return list;
}

}  // namespace detail

std::shared_ptr<SortedList> SortedList::Synchronized(std::shared_ptr<SortedList> list) {
  if (!list) throw ArgumentNullException(u"list");
  if (list->IsSynchronized()) return list;
  return std::make_shared<detail::SynchronizedSortedList>(std::move(list));
}

}  // namespace Korvane
