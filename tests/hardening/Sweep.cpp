/*
 * Puts the sweep's error kinds and refusal modes into words for failure messages, and holds the
 * program-wide totals. Sweep adds to them through Totals(), and a gtest environment prints them
 * once the tests have run.
 */
#include "Sweep.h"

#include <cstdio>

namespace Korvane::testing {

std::ostream& operator<<(std::ostream& out, Kind kind) {
  switch (kind) {
    case Kind::kNone:
      return out << "no error";
    case Kind::kOutOfMemory:
      return out << "OutOfMemoryException";
    case Kind::kFormat:
      return out << "FormatException";
    case Kind::kOverflow:
      return out << "OverflowException";
    case Kind::kArgumentNull:
      return out << "ArgumentNullException";
    case Kind::kArgument:
      return out << "ArgumentException";
    case Kind::kNullReference:
      return out << "NullReferenceException";
    case Kind::kOtherLibraryError:
      return out << "another Korvane::Exception";
    case Kind::kBadAlloc:
      return out << "std::bad_alloc";
    case Kind::kOther:
      // Leaves the switch for the shared final return, which also covers a value outside the
      // enumerators.
      break;
  }
  return out << "something else";
}

std::ostream& operator<<(std::ostream& out, Refuse mode) {
  return out << (mode == Refuse::kOnlyTheKth ? "that allocation alone refused"
                                             : "that allocation and every later one refused");
}

SweepTotals& Totals() {
  // Made on the first call, so it is ready whatever the order of static initialization across
  // source files.
  static SweepTotals totals;
  return totals;
}

namespace {

// Prints the totals when the program ends.
class TotalsPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    const SweepTotals& t = Totals();
    std::printf("allocation sweep: %zu operations, %zu allocation points, %zu runs\n", t.cases,
                t.points, t.runs);
  }
};

// Initializing this constant registers the printer before the tests run. gtest takes ownership of
// the environment, so it must not be deleted here.
const auto* const kPrinter = ::testing::AddGlobalTestEnvironment(new TotalsPrinter);

}  // namespace
}  // namespace Korvane::testing
