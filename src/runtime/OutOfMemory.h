// Turning a failed allocation into the library's own error. Internal to the
// library.
#ifndef KORVANE_SRC_RUNTIME_OUTOFMEMORY_H_
#define KORVANE_SRC_RUNTIME_OUTOFMEMORY_H_

#include <new>
#include <utility>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {

// Runs `body` and returns what it returns; a std::bad_alloc it raises is
// raised as OutOfMemoryException instead, and any other error passes as it
// is. The one place where an operation that allocates keeps the promise
// that callers see OutOfMemoryException, never std::bad_alloc. (Not for a
// body that needs a lock the caller holds: clang's lock analysis does not
// see a lock held across the lambda.)
template <class Body>
decltype(auto) OrOutOfMemory(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
}

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_OUTOFMEMORY_H_
