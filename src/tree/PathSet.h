// PathSet: the nodes on the current path of a tree walk, for finding a
// node that is its own descendant. An open-addressing hash set of
// pointers: no allocation per insert, removal by backward shift.
#ifndef KORVANE_SRC_TREE_PATHSET_H_
#define KORVANE_SRC_TREE_PATHSET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvane::detail {

class PathSet {
 public:
  // Adds `p`; false (and no change) when it is already present.
  bool Insert(const void* p) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Home(p);
    while (slots_[i] != nullptr) {
      if (slots_[i] == p) return false;
      i = (i + 1) & Mask();
    }
    slots_[i] = p;
    ++count_;
    return true;
  }

  // Removes `p`, which must be present.
  void Erase(const void* p) noexcept {
    std::size_t hole = Home(p);
    while (slots_[hole] != p) hole = (hole + 1) & Mask();
    // Shift later members of the probe run back over the hole.
    for (std::size_t j = (hole + 1) & Mask(); slots_[j] != nullptr; j = (j + 1) & Mask()) {
      const std::size_t home = Home(slots_[j]);
      if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    --count_;
  }

  [[nodiscard]] std::size_t Size() const noexcept { return count_; }

 private:
  [[nodiscard]] std::size_t Mask() const noexcept { return slots_.size() - 1; }
  [[nodiscard]] std::size_t Home(const void* p) const noexcept {
    auto x = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x) & Mask();
  }
  void Grow() {
    std::vector<const void*> old(slots_.empty() ? 64 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    count_ = 0;
    for (const void* p : old) {
      if (p != nullptr) Insert(p);
    }
  }

  std::vector<const void*> slots_;  // size a power of two; nullptr is empty
  std::size_t count_ = 0;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_TREE_PATHSET_H_
