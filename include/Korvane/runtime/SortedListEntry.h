// SortedListEntry: one key of a SortedList and its value, as
// SortedList::Snapshot gives them and SortedList::Assign takes them.
#ifndef KORVANE_RUNTIME_SORTEDLISTENTRY_H_
#define KORVANE_RUNTIME_SORTEDLISTENTRY_H_

#include <memory>

#include "Korvane/runtime/String.h"

namespace Korvane {

class Object;

// One key and its value. Values may be absent.
struct SortedListEntry {
  String key;
  std::shared_ptr<Object> value;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_SORTEDLISTENTRY_H_
