// SortedList: text keys to shared objects, kept in collation order.
//
// Keys are ordered ascending by an ICU collator (tertiary strength: case and
// accents count, so "a" < "A" < "b"; canonically equivalent texts and texts
// that differ only in ignorable characters such as U+00AD compare equal).
// The collator is that of the process locale when the list is made (the
// first non-empty of LC_ALL, LC_COLLATE and LANG; C, POSIX or none means
// ICU's root collation) and stays fixed for the list's life. Keys the
// collator finds equal clash: each stands at most once.
//
// Lookup, insertion and removal by key take O(log n) comparisons, access
// by position O(log n) steps, at any size up to 2^31 - 1 entries; adding
// keys in ascending order appends after one comparison.
//
// Thread safety: a plain SortedList is not guarded; concurrent reads are
// safe, a change concurrent with anything else is not. Synchronized() gives
// a wrapper that serialises each single operation with its own lock, so that
// any number of threads may use it at once; a sequence of operations is not
// atomic, which is what Snapshot() and Assign() are for. Values that Clear,
// Remove, RemoveAt and Assign drop are let go after the change is complete
// and, on a wrapper, after its lock is released: a value's destructor may
// use the list it was in. The same holds for a value Add refuses and for
// what TryGetValue replaces in its argument.
//
// Errors: an absent key raises ArgumentNullException, a position outside
// 0..Count()-1 raises ArgumentException. An operation that raises leaves
// the list as it was.
#ifndef KORVANE_RUNTIME_SORTEDLIST_H_
#define KORVANE_RUNTIME_SORTEDLIST_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Korvane/Export.h"
#include "Korvane/internal/SortedListState.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/SortedListEntry.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

namespace detail {
class SynchronizedSortedList;
struct SortedListAccess;
}  // namespace detail

class KORVANE_API SortedList : public Object {
 public:
  // One key and its value (members `key` and `value`). Values may be absent.
  using Entry = SortedListEntry;

  // An empty list ordered by the collation of the process locale.
  SortedList();
  ~SortedList() override;

  SortedList(const SortedList&) = delete;
  SortedList& operator=(const SortedList&) = delete;

  // A wrapper around `list` (itself a SortedList) that serialises each
  // single operation on `list` with one lock; `list` is shared, not copied.
  // Wrapping a wrapper gives it back. Raises ArgumentNullException for an
  // absent list.
  [[nodiscard]] static std::shared_ptr<SortedList> Synchronized(std::shared_ptr<SortedList> list);

  // True for the wrappers that Synchronized gives.
  [[nodiscard]] virtual bool IsSynchronized() const noexcept;

  // Files `value` under `key`. Raises ArgumentException when a key the
  // collator finds equal is present (the list keeps its old entry, and a
  // synchronised list lets go of `value` after its lock is released), and
  // OutOfMemoryException when there is no memory for the entry (the list
  // unchanged).
  virtual void Add(const String& key, std::shared_ptr<Object> value);
  // Removes every entry.
  virtual void Clear();
  [[nodiscard]] virtual std::int32_t Count() const;

  // The value / the key at `index` in key order.
  [[nodiscard]] virtual std::shared_ptr<Object> GetByIndex(std::int32_t index) const;
  [[nodiscard]] virtual String GetKey(std::int32_t index) const;
  // New arrays of the values / the keys in key order (the values themselves,
  // not copies). GetValueList stands in for GetValueList().CopyTo(...).
  [[nodiscard]] virtual std::vector<std::shared_ptr<Object>> GetValueList() const;
  [[nodiscard]] virtual std::vector<String> GetKeyList() const;
  // Keys and values in key order, as one operation: a synchronised list
  // gives a state it really had, even while other threads change it.
  [[nodiscard]] virtual std::vector<Entry> Snapshot() const;

  // Lookup of a key (or one the collator finds equal).
  [[nodiscard]] virtual bool ContainsKey(const String& key) const;
  // The position of the key, or -1.
  [[nodiscard]] virtual std::int32_t IndexOfKey(const String& key) const;
  // The value filed under the key into `value` and true; false and `value`
  // unchanged when the key is not present.
  virtual bool TryGetValue(const String& key, std::shared_ptr<Object>& value) const;

  // Removes the entry of the key; false when there is none.
  virtual bool Remove(const String& key);
  // Removes the entry at `index`.
  virtual void RemoveAt(std::int32_t index);

  // Replaces all entries by `entries`, as one operation and all or nothing:
  // an absent key raises ArgumentNullException, two keys the collator finds
  // equal raise ArgumentException naming the later one in array order, and
  // either way the list keeps exactly its old entries. Sorting happens
  // before a synchronised list takes its lock.
  virtual void Assign(std::vector<Entry> entries);

 private:
  // For the library's own lists (the synchronised wrapper): a list of
  // `collation`. Not exported.
  KORVANE_NO_EXPORT explicit SortedList(const detail::Collation& collation) noexcept;

  friend class detail::SynchronizedSortedList;
  friend struct detail::SortedListAccess;

  detail::SortedListState state_;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_SORTEDLIST_H_
