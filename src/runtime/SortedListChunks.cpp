// The chunked storage of SortedList entries (see
// Korvane/internal/SortedListState.h for its layout and costs).
#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "Korvane/internal/SortedListState.h"

namespace Korvane::detail {

ChunkedEntries ChunkedEntries::FromSorted(std::vector<Entry>&& sorted) {
  ChunkedEntries made;
  const std::size_t size = sorted.size();
  if (size == 0) return made;
  const std::size_t limit = ChunkLimit(size);
  if (size <= limit) {
    made.chunks_.reserve(1);
    made.chunks_.push_back(std::move(sorted));  // no entry moves
    made.size_ = size;
    return made;
  }
  // Chunks three quarters full, so that the first inserts split none.
  const std::size_t fill = limit * 3 / 4;
  const std::size_t count = (size + fill - 1) / fill;
  made.chunks_.resize(count);
  made.sums_.resize(count + 1);
  made.last_keys_.reserve(count);
  for (std::size_t c = 0; c < count; ++c) made.chunks_[c].reserve(limit);
  // Nothing below allocates: `sorted` is taken only now.
  for (std::size_t i = 0; i < size; ++i) made.chunks_[i / fill].push_back(std::move(sorted[i]));
  sorted.clear();
  made.size_ = size;
  made.RebuildSums();
  for (const Chunk& chunk : made.chunks_) made.last_keys_.push_back(chunk.back().key.View());
  return made;
}

ChunkedEntries::Place ChunkedEntries::Locate(std::size_t index) const noexcept {
  const std::size_t count = chunks_.size();
  if (count <= 1) return {0, index};
  // Descend the Fenwick tree to the chunk holding `index`.
  std::size_t at = 0;
  std::size_t step = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1 -
                                        static_cast<std::size_t>(__builtin_clzl(count)));
  for (; step != 0; step >>= 1) {
    if (at + step <= count && sums_[at + step] <= index) {
      at += step;
      index -= sums_[at];
    }
  }
  return {at, index};
}

std::size_t ChunkedEntries::IndexOf(Place place) const noexcept {
  if (chunks_.size() <= 1) return place.offset;
  std::size_t index = place.offset;
  for (std::size_t i = place.chunk; i != 0; i &= i - 1) index += sums_[i];
  return index;
}

void ChunkedEntries::AddToSum(std::size_t chunk, std::ptrdiff_t delta) noexcept {
  const std::size_t count = chunks_.size();
  if (count <= 1) return;
  for (std::size_t i = chunk + 1; i <= count; i += i & (~i + 1)) {
    sums_[i] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(sums_[i]) + delta);
  }
}

void ChunkedEntries::RebuildSums() noexcept {
  const std::size_t count = chunks_.size();
  if (count <= 1) {
    sums_.clear();
    return;
  }
  sums_.resize(count + 1);  // within capacity: the callers reserved it
  sums_[0] = 0;
  for (std::size_t i = 1; i <= count; ++i) sums_[i] = chunks_[i - 1].size();
  for (std::size_t i = 1; i <= count; ++i) {
    const std::size_t parent = i + (i & (~i + 1));
    if (parent <= count) sums_[parent] += sums_[i];
  }
}

// Room for one more chunk and its sum, so that a split cannot fail halfway.
void ChunkedEntries::ReserveChunkSlot() {
  const std::size_t needed = chunks_.size() + 1;
  if (chunks_.capacity() < needed) chunks_.reserve(std::max<std::size_t>(4, needed * 2));
  if (sums_.capacity() < needed + 1) sums_.reserve(std::max<std::size_t>(5, needed * 2 + 1));
  if (last_keys_.capacity() < needed) last_keys_.reserve(std::max<std::size_t>(4, needed * 2));
}

void ChunkedEntries::Insert(Place place, Entry&& entry) {
  if (chunks_.empty()) {
    chunks_.reserve(1);  // all that may fail comes before `entry` is taken
    Chunk first;
    first.push_back(std::move(entry));
    chunks_.push_back(std::move(first));
    size_ = 1;
    return;
  }
  if (Chunk& chunk = chunks_[place.chunk]; chunk.size() < ChunkLimit(size_)) {
    const bool last = place.offset == chunk.size();
    chunk.insert(chunk.begin() + static_cast<std::ptrdiff_t>(place.offset), std::move(entry));
    ++size_;
    AddToSum(place.chunk, 1);
    if (last) UpdateLastKey(place.chunk);
    return;
  }
  // A full chunk splits in two halves; everything that allocates comes first.
  Chunk upper;
  const std::size_t full = chunks_[place.chunk].size();
  upper.reserve(full - full / 2 + 1);
  ReserveChunkSlot();
  Chunk& chunk = chunks_[place.chunk];
  const auto half = static_cast<std::ptrdiff_t>(full / 2);
  upper.insert(upper.end(), std::make_move_iterator(chunk.begin() + half),
               std::make_move_iterator(chunk.end()));
  chunk.erase(chunk.begin() + half, chunk.end());
  const auto offset = static_cast<std::ptrdiff_t>(place.offset);
  if (offset <= half) {
    chunk.insert(chunk.begin() + offset, std::move(entry));  // within capacity
  } else {
    upper.insert(upper.begin() + (offset - half), std::move(entry));
  }
  ++size_;
  Split(place.chunk, std::move(upper));
}

void ChunkedEntries::Split(std::size_t chunk, Chunk&& upper) noexcept {
  chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk) + 1, std::move(upper));
  RebuildSums();
  // All within the capacity ReserveChunkSlot made.
  if (last_keys_.empty()) {
    for (const Chunk& each : chunks_) last_keys_.push_back(each.back().key.View());
    return;
  }
  last_keys_.insert(last_keys_.begin() + static_cast<std::ptrdiff_t>(chunk),
                    chunks_[chunk].back().key.View());
  UpdateLastKey(chunk + 1);  // the new entry may have gone last
}

void ChunkedEntries::UpdateLastKey(std::size_t chunk) noexcept {
  if (!last_keys_.empty()) last_keys_[chunk] = chunks_[chunk].back().key.View();
}

void ChunkedEntries::RemoveChunk(std::size_t chunk) noexcept {
  chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(chunk));
  if (chunks_.size() <= 1) {
    last_keys_.clear();
  } else {
    last_keys_.erase(last_keys_.begin() + static_cast<std::ptrdiff_t>(chunk));
  }
  RebuildSums();
}

ChunkedEntries::Entry ChunkedEntries::Erase(Place place) noexcept {
  Chunk& chunk = chunks_[place.chunk];
  const auto at = chunk.begin() + static_cast<std::ptrdiff_t>(place.offset);
  Entry entry = std::move(*at);
  chunk.erase(at);
  --size_;
  if (chunk.empty()) {
    RemoveChunk(place.chunk);
    return entry;
  }
  if (place.offset == chunk.size()) UpdateLastKey(place.chunk);
  if (chunks_.size() > 1 && chunk.size() < ChunkLimit(size_) / 4) {
    MergeSmall(place.chunk);
  } else {
    AddToSum(place.chunk, -1);
  }
  return entry;
}

// Joins a small chunk with a neighbour when the two fit in half a chunk and
// one of them has the room already (so that removal never allocates).
void ChunkedEntries::MergeSmall(std::size_t chunk) noexcept {
  const std::size_t low = chunk + 1 < chunks_.size() ? chunk : chunk - 1;
  Chunk& first = chunks_[low];
  Chunk& second = chunks_[low + 1];
  const std::size_t joined = first.size() + second.size();
  if (joined > ChunkLimit(size_) / 2) {
    AddToSum(chunk, -1);
    return;
  }
  if (first.capacity() >= joined) {
    first.insert(first.end(), std::make_move_iterator(second.begin()),
                 std::make_move_iterator(second.end()));
  } else if (second.capacity() >= joined) {
    second.insert(second.begin(), std::make_move_iterator(first.begin()),
                  std::make_move_iterator(first.end()));
    first.swap(second);
  } else {
    AddToSum(chunk, -1);
    return;
  }
  // The joined chunk ends with the second one's last key.
  second.clear();
  if (!last_keys_.empty()) std::swap(last_keys_[low], last_keys_[low + 1]);
  RemoveChunk(low + 1);
}

}  // namespace Korvane::detail
