#include "log/ReleaseScope.h"

#include <new>
#include <utility>

namespace Korvane::detail {
namespace {

thread_local ReleaseScope* t_outermost = nullptr;

template <class T>
void KeepOrDrop(std::vector<T>& kept, T&& value) noexcept {
  try {
    kept.push_back(std::move(value));
  } catch (const std::bad_alloc&) {
    T dropped = std::move(value);  // no memory to keep it: let go of it now
  }
}

}  // namespace

ReleaseScope::ReleaseScope() noexcept : outermost_(t_outermost) {
  if (outermost_ == nullptr) t_outermost = this;
}

// What is kept is let go of after the scope stops being the outermost, so a
// destructor that uses a writer opens an outermost scope of its own.
ReleaseScope::~ReleaseScope() {
  if (outermost_ != nullptr) return;
  t_outermost = nullptr;
  std::vector<std::shared_ptr<Object>> objects = std::move(objects_);
  std::vector<eventHandlerLog> handlers = std::move(handlers_);
}

void ReleaseScope::LetGo(std::shared_ptr<Object>&& value) noexcept {
  if (!value) return;
  if (outermost_ == nullptr) {
    value.reset();
  } else {
    KeepOrDrop(outermost_->objects_, std::move(value));
  }
}

void ReleaseScope::LetGo(eventHandlerLog&& value) noexcept {
  if (value.IsNull()) return;
  if (outermost_ == nullptr) {
    eventHandlerLog dropped = std::move(value);
  } else {
    KeepOrDrop(outermost_->handlers_, std::move(value));
  }
}

}  // namespace Korvane::detail
