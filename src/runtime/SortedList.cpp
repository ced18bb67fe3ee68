#include "Korvane/runtime/SortedList.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <utility>

#include "Korvane/runtime/Exception.h"
#include "runtime/Collation.h"
#include "runtime/SortedListAccess.h"

namespace Korvane {

namespace {

// Below this many entries an out-of-order insert moves the entries
// themselves; from here on the list keeps a separate index order.
constexpr std::size_t kDirectInsertLimit = 32;
constexpr std::size_t kMaxEntries =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

[[noreturn]] void ThrowDuplicate(const String& key) {
  throw ArgumentException(
      String::Concat(String(u"An entry with the same key already exists: '"), key, String(u"'.")));
}

void RequireKey(const String& key) {
  if (key.IsNull()) throw ArgumentNullException(u"key");
}

}  // namespace

SortedList::SortedList() : SortedList(detail::Collation::ForProcessLocale()) {}

SortedList::SortedList(const detail::Collation& collation) noexcept : collation_(&collation) {}

SortedList::~SortedList() = default;

bool SortedList::IsSynchronized() const noexcept { return false; }

std::size_t SortedList::CheckedIndex(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Size()) {
    throw ArgumentException(String(u"Index was out of range of the sorted list."));
  }
  return static_cast<std::size_t>(index);
}

SortedList::Probe SortedList::ProbeFor(const String& key) const {
  const std::u16string_view text = key.View();
  return {text,
          other_keys_ == 0 && collation_->OrdersAsciiAlnumAsRoot() && detail::IsAsciiAlnum(text)};
}

int SortedList::Order(const String& stored, const Probe& probe) const {
  return probe.fast ? detail::CompareKnownAsciiAlnum(stored.View(), probe.text)
                    : collation_->CompareByIcu(stored.View(), probe.text);
}

void SortedList::CountKey(const String& key, bool added) noexcept {
  // Only a collation with the fast path needs the count.
  if (!collation_->OrdersAsciiAlnumAsRoot() || detail::IsAsciiAlnum(key.View())) return;
  added ? ++other_keys_ : --other_keys_;
}

SortedList::Position SortedList::Find(const Probe& probe, std::size_t end) const {
  std::size_t low = 0;
  std::size_t high = end;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = Order(At(middle).key, probe);
    if (order < 0) {
      low = middle + 1;
    } else if (order > 0) {
      high = middle;
    } else {
      return {middle, true};
    }
  }
  return {low, false};
}

void SortedList::InsertUnchecked(const String& key, std::shared_ptr<Object>&& value) {
  const std::size_t size = Size();
  std::size_t at = size;
  const Probe probe = ProbeFor(key);
  // Keys arriving in ascending order append after one comparison; others
  // are searched for among the entries before the last.
  if (size != 0) {
    const int order = Order(At(size - 1).key, probe);
    if (order == 0) ThrowDuplicate(key);
    if (order > 0) {
      const Position found = Find(probe, size - 1);
      if (found.found) ThrowDuplicate(key);
      at = found.index;
    }
  }
  if (size >= kMaxEntries) throw OutOfMemoryException(String(u"The sorted list is full."));
  if (order_.empty() && at != size && size >= kDirectInsertLimit) {
    std::vector<std::uint32_t> order;
    order.reserve(size + 1);
    order.resize(size);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    order_ = std::move(order);
  }
  if (order_.empty()) {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Entry{key, std::move(value)});
  } else {
    order_.reserve(size + 1);  // so that the insert below cannot fail
    slots_.push_back(Entry{key, std::move(value)});
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at),
                  static_cast<std::uint32_t>(size));
  }
  if (!probe.fast) CountKey(key, true);
}

std::shared_ptr<Object> SortedList::Erase(std::size_t index) {
  CountKey(At(index).key, false);
  if (order_.empty()) {
    std::shared_ptr<Object> value = std::move(slots_[index].value);
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(index));
    return value;
  }
  const std::uint32_t slot = order_[index];
  const auto last = static_cast<std::uint32_t>(slots_.size() - 1);
  order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(index));
  std::shared_ptr<Object> value = std::move(slots_[slot].value);
  if (slot != last) {
    // Fill the hole with the last slot and repoint its index.
    slots_[slot] = std::move(slots_[last]);
    *std::find(order_.begin(), order_.end(), last) = slot;
  }
  slots_.pop_back();
  return value;
}

void SortedList::Adopt(std::vector<Entry>&& sorted) noexcept {
  slots_ = std::move(sorted);
  order_.clear();
  other_keys_ = 0;
  for (const Entry& entry : slots_) CountKey(entry.key, true);
}

void SortedList::SortChecked(const detail::Collation& collation, std::vector<Entry>& entries) {
  try {
    SortCheckedUnguarded(collation, entries);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
}

void SortedList::SortCheckedUnguarded(const detail::Collation& collation,
                                      std::vector<Entry>& entries) {
  for (const Entry& entry : entries) RequireKey(entry.key);
  const std::size_t size = entries.size();
  bool ascending = true;
  for (std::size_t i = 1; i < size && ascending; ++i) {
    ascending = collation.Compare(entries[i - 1].key, entries[i].key) < 0;
  }
  if (ascending) return;
  std::vector<std::size_t> order(size);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return collation.Compare(entries[a].key, entries[b].key) < 0;
  });
  // Equal keys stay in array order, so the second of each run is the one
  // that clashes; report the first such in array order.
  std::size_t clash = size;
  for (std::size_t i = 1; i < size; ++i) {
    if (collation.Compare(entries[order[i - 1]].key, entries[order[i]].key) == 0) {
      clash = std::min(clash, order[i]);
    }
  }
  if (clash != size) ThrowDuplicate(entries[clash].key);
  std::vector<Entry> sorted;
  sorted.reserve(size);
  for (std::size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

void SortedList::Add(const String& key, std::shared_ptr<Object> value) {
  RequireKey(key);
  Insert(key, std::move(value));
}

void SortedList::Insert(const String& key, std::shared_ptr<Object>&& value) {
  try {
    InsertUnchecked(key, std::move(value));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
}

void SortedList::Clear() {
  // Values are released after the list is empty, so that a destructor that
  // looks at this list sees it in a valid state.
  std::vector<Entry> old = std::move(slots_);
  slots_.clear();
  order_.clear();
  other_keys_ = 0;
}

std::int32_t SortedList::Count() const { return static_cast<std::int32_t>(Size()); }

std::shared_ptr<Object> SortedList::GetByIndex(std::int32_t index) const {
  return At(CheckedIndex(index)).value;
}

String SortedList::GetKey(std::int32_t index) const { return At(CheckedIndex(index)).key; }

std::vector<std::shared_ptr<Object>> SortedList::GetValueList() const {
  std::vector<std::shared_ptr<Object>> values;
  values.reserve(Size());
  for (std::size_t i = 0; i < Size(); ++i) values.push_back(At(i).value);
  return values;
}

std::vector<String> SortedList::GetKeyList() const {
  std::vector<String> keys;
  keys.reserve(Size());
  for (std::size_t i = 0; i < Size(); ++i) keys.push_back(At(i).key);
  return keys;
}

std::vector<SortedList::Entry> SortedList::Snapshot() const {
#if defined(__GNUC__)
  // Copying an entry updates the reference counts of its key and value,
  // and each atomic update waits for its own cache miss: start loading all
  // of them first (a deep copy of a tree reads every node this way).
  for (std::size_t i = 0; i < Size(); ++i) {
    const Entry& entry = At(i);
    __builtin_prefetch(entry.key.Data(), 1);
    __builtin_prefetch(entry.value.get(), 1);
  }
#endif
  if (order_.empty()) return slots_;
  std::vector<Entry> entries;
  entries.reserve(Size());
  for (std::size_t i = 0; i < Size(); ++i) entries.push_back(At(i));
  return entries;
}

// The operations here call no virtual operation of their own: the
// synchronised wrapper runs them on itself while holding its lock.
bool SortedList::ContainsKey(const String& key) const {
  RequireKey(key);
  return Find(key).found;
}

std::int32_t SortedList::IndexOfKey(const String& key) const {
  RequireKey(key);
  const Position found = Find(key);
  return found.found ? static_cast<std::int32_t>(found.index) : -1;
}

bool SortedList::TryGetValue(const String& key, std::shared_ptr<Object>& value) const {
  RequireKey(key);
  const Position found = Find(key);
  if (!found.found) return false;
  value = At(found.index).value;
  return true;
}

bool SortedList::Remove(const String& key) {
  RequireKey(key);
  const Position found = Find(key);
  if (!found.found) return false;
  std::shared_ptr<Object> released = Erase(found.index);
  return true;
}

void SortedList::RemoveAt(std::int32_t index) {
  std::shared_ptr<Object> released = Erase(CheckedIndex(index));
}

void SortedList::Assign(std::vector<Entry> entries) {
  SortChecked(*collation_, entries);
  std::vector<Entry> old = std::move(slots_);
  Adopt(std::move(entries));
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
      : SortedList(*wrapped->collation_), wrapped_(std::move(wrapped)) {}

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
      Insert(key, std::move(value));
    }
  }

  void Clear() override {
    std::vector<Entry> released;
    Lock lock(mutex_);
    if (wrapped_) {
      released = wrapped_->Snapshot();  // keeps the values alive past the lock
      wrapped_->Clear();
    } else {
      released = std::move(slots_);
      slots_.clear();
      order_.clear();
      other_keys_ = 0;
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
    const Position found = Find(key);
    if (!found.found) return false;
    released = Erase(found.index);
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
      released = Erase(CheckedIndex(index));
    }
    lock.unlock();
  }

  void Assign(std::vector<Entry> entries) override {
    SortChecked(*collation_, entries);  // outside the lock; the collation never changes
    std::vector<Entry> released;
    Lock lock(mutex_);
    if (wrapped_) {
      released = wrapped_->Snapshot();  // keeps the old values alive past the lock
      wrapped_->Assign(std::move(entries));
    } else {
      released = std::move(slots_);
      Adopt(std::move(entries));
    }
    lock.unlock();
  }

 private:
  using Lock = std::unique_lock<std::mutex>;

  const std::shared_ptr<SortedList> wrapped_;  // absent: the entries are this object's own
  mutable std::mutex mutex_;                   // guards every operation
};

namespace {
// The head of the chain of deferred lists of this thread's active Run.
thread_local std::shared_ptr<SortedList>* t_teardown_head = nullptr;
}  // namespace

void ListTeardown::Defer(std::shared_ptr<SortedList>&& list) noexcept {
  std::shared_ptr<SortedList> taken = std::move(list);
  // Only the last reference may use the link: no other thread can reach it.
  if (t_teardown_head == nullptr || !taken || taken.use_count() != 1) return;
  taken->teardown_next_ = std::move(*t_teardown_head);
  *t_teardown_head = std::move(taken);
}

void ListTeardown::Run(std::shared_ptr<SortedList>&& list) noexcept {
  if (t_teardown_head != nullptr) {
    Defer(std::move(list));
    return;
  }
  std::shared_ptr<SortedList> head;
  t_teardown_head = &head;
  list.reset();  // may defer more lists, never recurses deeper
  while (head) {
    std::shared_ptr<SortedList> next = std::move(head);
    head = std::move(next->teardown_next_);
    next.reset();
  }
  t_teardown_head = nullptr;
}

std::shared_ptr<SortedList> SortedListAccess::NewSynchronized(
    const Collation& collation, std::vector<SortedList::Entry> sorted) {
  auto list = std::make_shared<SynchronizedSortedList>(collation);
  list->Adopt(std::move(sorted));
  return list;
}

}  // namespace detail

std::shared_ptr<SortedList> SortedList::Synchronized(std::shared_ptr<SortedList> list) {
  if (!list) throw ArgumentNullException(u"list");
  if (list->IsSynchronized()) return list;
  return std::make_shared<detail::SynchronizedSortedList>(std::move(list));
}

}  // namespace Korvane
