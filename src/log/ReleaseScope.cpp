#include "log/ReleaseScope.h"

#include <new>
#include <utility>

namespace Korvane::detail {
namespace {

template <class T>
void KeepOrDrop(std::vector<T>& kept, T&& value) noexcept {
  try {
    kept.push_back(std::move(value));
  } catch (const std::bad_alloc&) {
    T dropped = std::move(value);  // no memory to keep it: let go of it now
  }
}

}  // namespace

constinit thread_local ReleaseScope* ReleaseScope::t_outermost = nullptr;

void ReleaseScope::Keep(std::shared_ptr<Object>&& value) noexcept {
  KeepOrDrop(objects_, std::move(value));
}

void ReleaseScope::Keep(eventHandlerLog&& value) noexcept {
  KeepOrDrop(handlers_, std::move(value));
}

void ReleaseScope::Keep(std::shared_ptr<const void>&& value) noexcept {
  KeepOrDrop(more_pinned_, std::move(value));
}

// Called after the scope stopped being the outermost, so a destructor that
// uses a writer opens an outermost scope of its own.
void ReleaseScope::ReleaseKept() noexcept {
  std::vector<std::shared_ptr<Object>> objects = std::move(objects_);
  std::vector<eventHandlerLog> handlers = std::move(handlers_);
  std::shared_ptr<const void> pinned = std::move(pinned_);
  std::vector<std::shared_ptr<const void>> more_pinned = std::move(more_pinned_);
}

}  // namespace Korvane::detail
