// Object: the polymorphic base of every public Korvane class.
//
// Objects of the public classes are handled through std::shared_ptr and are
// made with std::make_shared. They are neither copied nor assigned, except
// where a class names a copy of its own (cLogin's copy constructor,
// cSortedTreeNode::Copy), which is why the copy constructor here is
// protected rather than deleted.
#ifndef KORVANE_RUNTIME_OBJECT_H_
#define KORVANE_RUNTIME_OBJECT_H_

#include <memory>

#include "Korvane/Export.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class KORVANE_API Object : public std::enable_shared_from_this<Object> {
 public:
  Object() noexcept = default;
  virtual ~Object();

  Object& operator=(const Object&) = delete;

  // The object's text form. By default the qualified name of its dynamic
  // class, for example "Korvane::cLog". Derived classes override it.
  [[nodiscard]] virtual String ToString() const;

  // A shared reference to this object. When the object is not owned by a
  // std::shared_ptr, the result is a non-owning reference (it keeps nothing
  // alive) instead of an error.
  [[nodiscard]] std::shared_ptr<Object> SelfReference();
  [[nodiscard]] std::shared_ptr<const Object> SelfReference() const;

 protected:
  // A copy is a new object with its own identity.
  Object(const Object&) noexcept : std::enable_shared_from_this<Object>() {}
};

// The empty base of event records.
class KORVANE_API EventArgs : public Object {
 public:
  EventArgs() noexcept = default;
  ~EventArgs() override;

 protected:
  EventArgs(const EventArgs&) noexcept = default;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_OBJECT_H_
