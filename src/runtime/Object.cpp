/*
 * Gives an object the name of its dynamic type and a shared pointer to itself, whether or not a
 * shared_ptr owns it.
 */
#include "Korvane/runtime/Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace Korvane {

Object::~Object() = default;

String Object::ToString() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  // __cxa_demangle returns malloc'd memory, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return String::FromNative(status == 0 && name ? name.get() : mangled);
}

std::shared_ptr<Object> Object::SelfReference() {
  if (auto self = weak_from_this().lock()) return self;
  // Aliasing an empty owner gives a non-null pointer that owns nothing, so it must not outlive
  // this object.
  return std::shared_ptr<Object>(std::shared_ptr<Object>(), this);
}

std::shared_ptr<const Object> Object::SelfReference() const {
  if (auto self = weak_from_this().lock()) return self;
  return std::shared_ptr<const Object>(std::shared_ptr<const Object>(), this);
}

EventArgs::~EventArgs() = default;

}  // namespace Korvane
