// The allocation-failure sweep: runs one operation again and again on a
// fresh object, refusing its 1st, 2nd, ... allocation (alone, then with
// every later one), until the operation no longer reaches the refusal.
//
// Each run must either succeed or raise OutOfMemoryException (or, for an
// operation whose normal outcome is an error, raise that error): never
// std::bad_alloc or another kind. Afterwards the object must hold exactly
// its state from before the operation or the state the operation gives when
// memory is plentiful (and the earlier one whenever OutOfMemoryException was
// raised, unless the case says otherwise), and must still be usable.
//
// Run a subset with a filter: korvane_hardening_tests
// --gtest_filter='AllocationSweep.Log*'.
#ifndef KORVANE_TESTS_HARDENING_SWEEP_H_
#define KORVANE_TESTS_HARDENING_SWEEP_H_

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <utility>

#include "AllocationCounter.h"
#include "Korvane/runtime/Exception.h"

namespace Korvane::testing {

enum class Kind {
  kNone,
  kOutOfMemory,
  kFormat,
  kOverflow,
  kArgumentNull,
  kArgument,
  kNullReference,
  kOtherLibraryError,
  kBadAlloc,
  kOther
};

std::ostream& operator<<(std::ostream& out, Kind kind);
std::ostream& operator<<(std::ostream& out, Refuse mode);

// The kind of error `op` raises; kNone when it returns.
template <class Op>
Kind KindOf(Op&& op) {
  try {
    op();
    return Kind::kNone;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const OutOfMemoryException&) {
    return Kind::kOutOfMemory;
  } catch (const FormatException&) {
    return Kind::kFormat;
  } catch (const OverflowException&) {
    return Kind::kOverflow;
  } catch (const ArgumentNullException&) {
    return Kind::kArgumentNull;
  } catch (const ArgumentException&) {
    return Kind::kArgument;
  } catch (const NullReferenceException&) {
    return Kind::kNullReference;
  } catch (const Exception&) {
    return Kind::kOtherLibraryError;
  } catch (const std::bad_alloc&) {
    return Kind::kBadAlloc;
  } catch (...) {
    return Kind::kOther;
  }
}

// One operation to sweep on objects of type F.
template <class F>
struct SweepCase {
  SweepCase(std::function<std::unique_ptr<F>()> make_object, std::function<void(F&)> operation,
            std::function<std::string(F&)> read_state, std::function<void(F&)> use_after = {})
      : make(std::move(make_object)),
        op(std::move(operation)),
        state(std::move(read_state)),
        use(std::move(use_after)) {}

  // A fresh object, made with memory plentiful.
  std::function<std::unique_ptr<F>()> make;
  // The operation, run while allocations are refused. It must make no
  // gtest assertion (they allocate); keep results in the object.
  std::function<void(F&)> op;
  // The object's state as text, read with memory plentiful.
  std::function<std::string(F&)> state;
  // Uses the object with memory plentiful after each run (optional); may
  // assert.
  std::function<void(F&)> use;
  // Whether OutOfMemoryException may leave the completed state (when the
  // contract lets part of the work stay, as a codec's growth).
  bool completed_state_may_raise = false;
};

// Totals over the program, printed at its end.
struct SweepTotals {
  std::size_t cases = 0;
  std::size_t runs = 0;
  std::size_t points = 0;  // allocation points reached, over every case and mode
};
SweepTotals& Totals();

// Sweeps `c` in both modes; returns the allocation points the operation
// has (in the one-refusal mode).
template <class F>
std::size_t Sweep(const SweepCase<F>& c) {
  constexpr std::size_t kMaxPoints = 20000;  // a guard; operations here need far fewer
  auto reference = c.make();
  const std::string expected_before = c.state(*reference);
  const Kind expected_kind = KindOf([&] { c.op(*reference); });
  const std::string expected_after = c.state(*reference);
  ++Totals().cases;
  std::size_t points = 0;
  for (const Refuse mode : {Refuse::kOnlyTheKth, Refuse::kTheKthAndLater}) {
    for (std::size_t k = 1; k <= kMaxPoints; ++k) {
      auto object = c.make();
      const std::string before = c.state(*object);
      EXPECT_EQ(before, expected_before);
      Kind kind = Kind::kNone;
      bool reached = false;
      {
        RefuseAllocations refuse(k, mode);
        kind = KindOf([&] { c.op(*object); });
        reached = refuse.Reached();
      }
      ++Totals().runs;
      const std::string now = c.state(*object);
      if (!reached) {
        EXPECT_EQ(kind, expected_kind) << mode << ", " << k << " allocations allowed";
        EXPECT_EQ(now, expected_after);
        if (mode == Refuse::kOnlyTheKth) {
          points = k - 1;
          Totals().points += k - 1;
        }
        break;
      }
      const bool kind_ok = kind == expected_kind || kind == Kind::kOutOfMemory;
      EXPECT_TRUE(kind_ok) << "raised " << kind << " (expected " << expected_kind
                           << " or OutOfMemoryException) when the allocation " << k
                           << " was refused, " << mode;
      if (kind == Kind::kOutOfMemory && !c.completed_state_may_raise) {
        EXPECT_EQ(now, before) << "state changed although OutOfMemoryException was raised, "
                               << "allocation " << k << " refused, " << mode;
      } else {
        EXPECT_TRUE(now == before || now == expected_after)
            << "a state between before and after: " << now << "\nallocation " << k << " refused, "
            << mode;
      }
      if (c.use) c.use(*object);
      if (::testing::Test::HasFailure()) return points;  // one report per case is enough
    }
  }
  return points;
}

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_HARDENING_SWEEP_H_
