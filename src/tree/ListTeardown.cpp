#include "tree/ListTeardown.h"

#include <utility>

#include "runtime/SortedListAccess.h"

namespace Korvane::detail {

namespace {
// The head of the chain of deferred lists of this thread's active Run.
thread_local std::shared_ptr<SortedList>* t_teardown_head = nullptr;
}  // namespace

void ListTeardown::Defer(std::shared_ptr<SortedList>&& list) noexcept {
  std::shared_ptr<SortedList> taken = std::move(list);
  // Only the last reference may use the link: no other thread can reach it.
  if (t_teardown_head == nullptr || !taken || taken.use_count() != 1) return;
  SortedListAccess::TeardownLink(*taken) = std::move(*t_teardown_head);
  *t_teardown_head = std::move(taken);
}

void ListTeardown::Run(std::shared_ptr<SortedList>&& list) noexcept {
  if (t_teardown_head != nullptr) {
    Defer(std::move(list));
    return;
  }
  std::shared_ptr<SortedList> head;
  t_teardown_head = &head;
  list.reset();  // may defer more lists, never recurses deeper
  while (head) {
    std::shared_ptr<SortedList> next = std::move(head);
    head = std::move(SortedListAccess::TeardownLink(*next));
    next.reset();
  }
  t_teardown_head = nullptr;
}

}  // namespace Korvane::detail
