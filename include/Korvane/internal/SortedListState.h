// Internal to the library: the state a SortedList holds by value. Nothing
// here is part of the public interface; it may change in any release.
//
// Entries are kept in key order in chunks, with a Fenwick tree of the
// chunk sizes once there are two chunks or more: a lookup by key is a
// binary search over the chunks' last keys and then inside one chunk, a
// lookup by position walks the Fenwick tree, and an insert or removal moves
// at most one chunk's entries plus, when a chunk splits or goes, the chunk
// array and its sums (O(n / B) every B / 2 inserts for chunks of B). The
// chunk size B grows with the list (64 up to 64 Ki entries, then doubling
// each time the list grows 4-fold, up to 512 from 1 Mi) so that both costs
// stay small: O(log n) comparisons and O(n^(1/3)) moves per insert. A list
// of up to 64 entries is one chunk.
#ifndef KORVANE_INTERNAL_SORTEDLISTSTATE_H_
#define KORVANE_INTERNAL_SORTEDLISTSTATE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Korvane/runtime/SortedListEntry.h"
#include "Korvane/runtime/String.h"

namespace Korvane {
class Object;
class SortedList;
}  // namespace Korvane

namespace Korvane::detail {

class Collation;

class ChunkedEntries {
 public:
  using Entry = SortedListEntry;
  using Chunk = std::vector<Entry>;
  // The most entries a chunk of a list of `size` entries holds before it
  // splits.
  [[nodiscard]] static std::size_t ChunkLimit(std::size_t size) noexcept {
    std::size_t limit = 64;
    while (limit < 512 && limit * limit * 16 < size) limit *= 2;
    return limit;
  }

  // A position: chunk number and offset in it.
  struct Place {
    std::size_t chunk;
    std::size_t offset;
  };

  ChunkedEntries() noexcept = default;
  ChunkedEntries(ChunkedEntries&&) noexcept = default;
  ChunkedEntries& operator=(ChunkedEntries&&) noexcept = default;
  ChunkedEntries(const ChunkedEntries&) = delete;
  ChunkedEntries& operator=(const ChunkedEntries&) = delete;
  ~ChunkedEntries() = default;

  // Entries already in key order, as chunks. Raises std::bad_alloc before
  // it takes anything from `sorted`.
  [[nodiscard]] static ChunkedEntries FromSorted(std::vector<Entry>&& sorted);

  [[nodiscard]] std::size_t Size() const noexcept { return size_; }
  [[nodiscard]] const std::vector<Chunk>& Chunks() const noexcept { return chunks_; }
  [[nodiscard]] Place Locate(std::size_t index) const noexcept;
  [[nodiscard]] std::size_t IndexOf(Place place) const noexcept;
  [[nodiscard]] const Entry& Get(Place place) const noexcept {
    return chunks_[place.chunk][place.offset];
  }
  [[nodiscard]] const Entry& At(std::size_t index) const noexcept { return Get(Locate(index)); }
  // The last key of a chunk, from a separate array once there are two
  // chunks, so that the search over chunks touches one block per step.
  [[nodiscard]] std::u16string_view LastKey(std::size_t chunk) const noexcept {
    return last_keys_.empty() ? chunks_[chunk].back().key.View() : last_keys_[chunk];
  }

  // Inserts before `place` (an offset one past a chunk's end appends to
  // it). All or nothing: raises std::bad_alloc with nothing changed,
  // `entry` included.
  void Insert(Place place, Entry&& entry);
  // Removes the entry at `place` and gives it back.
  Entry Erase(Place place) noexcept;

  template <class Visit>
  void ForEach(Visit&& visit) const {
    for (const Chunk& chunk : chunks_) {
      for (const Entry& entry : chunk) visit(entry);
    }
  }

 private:
  void AddToSum(std::size_t chunk, std::ptrdiff_t delta) noexcept;
  void RebuildSums() noexcept;  // needs sums_ capacity for every chunk
  void Split(std::size_t chunk, Chunk&& upper) noexcept;
  void MergeSmall(std::size_t chunk) noexcept;
  void RemoveChunk(std::size_t chunk) noexcept;
  void UpdateLastKey(std::size_t chunk) noexcept;
  void ReserveChunkSlot();

  std::vector<Chunk> chunks_;      // none empty
  std::vector<std::size_t> sums_;  // Fenwick tree of chunk sizes, from two chunks on
  // The units of each chunk's last key (its entry keeps them alive), from
  // two chunks on.
  std::vector<std::u16string_view> last_keys_;
  std::size_t size_ = 0;
};

// The whole state of a SortedList and the operations on it that take no
// lock of their own.
class SortedListState {
 public:
  using Entry = SortedListEntry;
  struct Position {
    ChunkedEntries::Place place;
    bool found;
  };

  explicit SortedListState(const Collation& collation) noexcept : collation_(&collation) {}

  [[nodiscard]] const Collation& UsedCollation() const noexcept { return *collation_; }
  [[nodiscard]] const ChunkedEntries& Entries() const noexcept { return entries_; }
  [[nodiscard]] std::size_t Size() const noexcept { return entries_.Size(); }
  // The position of `index`, raising ArgumentException outside 0..Size()-1.
  [[nodiscard]] std::size_t CheckedIndex(std::int32_t index) const;

  // The position of `key` (present), or where it would go.
  [[nodiscard]] Position Find(const String& key) const;
  // Files a new entry; raises ArgumentException for a clash and
  // OutOfMemoryException, either way moving nothing from `value`.
  void Insert(const String& key, std::shared_ptr<Object>&& value);
  // Removes an entry and gives its value back.
  std::shared_ptr<Object> Erase(ChunkedEntries::Place place) noexcept;
  // Makes `fresh` (in key order) the entries and gives back the old ones.
  ChunkedEntries Replace(ChunkedEntries&& fresh) noexcept;

  [[nodiscard]] std::vector<Entry> Snapshot() const;

  // The next list in the sorted tree's chain of lists whose release is put
  // off (src/tree/ListTeardown.h); absent outside such a chain. It lives
  // here because a list on the chain must carry its own link: the chain
  // takes no memory.
  std::shared_ptr<SortedList> teardown_next;

 private:
  struct Probe {
    std::u16string_view text;
    bool fast;
  };
  [[nodiscard]] Probe ProbeFor(const String& key) const noexcept;
  [[nodiscard]] int Order(std::u16string_view stored, const Probe& probe) const;
  [[nodiscard]] Position Find(const Probe& probe) const;
  void CountKey(const String& key, bool added) noexcept;

  const Collation* collation_;
  ChunkedEntries entries_;
  // How many stored keys hold a unit other than an ASCII letter or digit:
  // while none does, comparisons of such keys take the collation's fast path.
  std::size_t other_keys_ = 0;
};

}  // namespace Korvane::detail

#endif  // KORVANE_INTERNAL_SORTEDLISTSTATE_H_
