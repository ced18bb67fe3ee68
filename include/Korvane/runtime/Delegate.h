// Delegate: a callback made from a target and an operation.
//
// A Delegate keeps its target alive. Two delegates are equal when they have
// the same target object and the same operation: a member function bound to
// a std::shared_ptr, or a free function with no target. A delegate made from
// any other callable is equal only to its own copies. A default-constructed
// delegate is absent.
//
// A delegate made with Weak(target, op) holds its target by std::weak_ptr:
// it does not keep the target alive and does nothing once the target is
// gone (a delegate with a result then returns R()). It is equal to every
// delegate, weak or not, with the same target and operation. It is the way
// out of a reference cycle: a subscriber that keeps the writer it
// subscribes to, or an owner that owns its writer, subscribes weakly.
//
// InvocationList is an ordered, immutable list of delegates. Combine and
// Remove return a new list and leave their argument alone, so a holder can
// swap its list whole under a lock while a dispatch that started earlier
// keeps walking the list as it was.
#ifndef KORVANE_RUNTIME_DELEGATE_H_
#define KORVANE_RUNTIME_DELEGATE_H_

#include <concepts>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "Korvane/Export.h"
#include "Korvane/runtime/Exception.h"

namespace Korvane {

template <class Signature>
class Delegate;

template <class R, class... Args>
class Delegate<R(Args...)> {
 public:
  using Function = R (*)(Args...);

  // The absent delegate.
  Delegate() noexcept = default;

  // `op` called on `target`. An absent target or operation gives the absent
  // delegate.
  template <class T, class C>
  requires std::derived_from<T, C> Delegate(std::shared_ptr<T> target, R (C::*op)(Args...)) {
    if (target && op) impl_ = std::make_shared<Member<C, R (C::*)(Args...)>>(std::move(target), op);
  }
  // A const operation may also be bound to a const target; the callback is
  // the same whichever way the target is typed.
  template <class T, class C>
  requires std::derived_from<std::remove_const_t<T>, C> Delegate(std::shared_ptr<T> target,
                                                                 R (C::*op)(Args...) const) {
    if (target && op) {
      impl_ = std::make_shared<Member<const C, R (C::*)(Args...) const>>(std::move(target), op);
    }
  }

  // `op` called on `target` while the target lives; nothing once it is
  // gone. An absent target or operation gives the absent delegate.
  template <class T, class C>
  requires std::derived_from<T, C> &&(std::is_void_v<R> || std::is_default_constructible_v<R>)
      [[nodiscard]] static Delegate Weak(const std::shared_ptr<T>& target, R (C::*op)(Args...)) {
    Delegate d;
    if (target && op) {
      d.impl_ = std::make_shared<WeakMember<C, R (C::*)(Args...)>>(std::shared_ptr<C>(target), op);
    }
    return d;
  }
  template <class T, class C>
  requires std::derived_from<std::remove_const_t<T>, C> &&
      (std::is_void_v<R> || std::is_default_constructible_v<R>) [[nodiscard]] static Delegate
      Weak(const std::shared_ptr<T>& target, R (C::*op)(Args...) const) {
    Delegate d;
    if (target && op) {
      d.impl_ = std::make_shared<WeakMember<const C, R (C::*)(Args...) const>>(
          std::shared_ptr<const C>(target), op);
    }
    return d;
  }

  // A free function; a null pointer gives the absent delegate.
  Delegate(Function fn) {  // NOLINT(google-explicit-constructor)
    if (fn) impl_ = std::make_shared<Free>(fn);
  }

  // Any other callable. Equal only to copies of this delegate.
  template <class F>
  requires(
      !std::is_convertible_v<F, Function> && !std::derived_from<std::decay_t<F>, Delegate> &&
      std::is_invocable_r_v<R, const std::decay_t<F>&, Args...>) explicit Delegate(F&& callable)
      : impl_(std::make_shared<Callable<std::decay_t<F>>>(std::forward<F>(callable))) {}

  [[nodiscard]] bool IsNull() const noexcept { return impl_ == nullptr; }
  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Calls the operation. Raises NullReferenceException when absent; errors
  // of the operation pass through.
  R operator()(Args... args) const {
    if (!impl_) throw NullReferenceException(u"The callback is absent.");
    return impl_->Invoke(std::forward<Args>(args)...);
  }

  // For a weak delegate whose target lives, a strong reference to it; absent
  // otherwise. A caller that must choose where a target's last reference
  // goes (not under its own lock) holds this across the call: the call's
  // own reference is then never the last.
  [[nodiscard]] std::shared_ptr<const void> Pin() const noexcept {
    return impl_ ? impl_->Pin() : nullptr;
  }

  friend bool operator==(const Delegate& a, const Delegate& b) noexcept {
    if (a.impl_ == b.impl_) return true;
    if (!a.impl_ || !b.impl_) return false;
    return a.impl_->Equals(*b.impl_);
  }

 private:
  struct Impl {
    virtual ~Impl() = default;
    virtual R Invoke(Args... args) const = 0;
    virtual bool Equals(const Impl& other) const noexcept = 0;
    [[nodiscard]] virtual std::shared_ptr<const void> Pin() const noexcept { return nullptr; }
  };

  // What a strong and a weak binding share, so that they compare equal:
  // the target's address and its owner (a weak one whose target is gone
  // never equals a new object at the same address), and the operation.
  template <class C, class Op>
  struct Bound : Impl {
    Bound(const std::shared_ptr<C>& t, Op o) noexcept : address(t.get()), owner(t), op(o) {}
    bool Equals(const Impl& other) const noexcept override {
      const auto* o = dynamic_cast<const Bound*>(&other);
      return o != nullptr && o->address == address && o->op == op &&
             !o->owner.owner_before(owner) && !owner.owner_before(o->owner);
    }
    const C* address;
    std::weak_ptr<C> owner;
    Op op;
  };

  template <class C, class Op>
  struct Member final : Bound<C, Op> {
    Member(std::shared_ptr<C> t, Op o) : Bound<C, Op>(t, o), target(std::move(t)) {}
    R Invoke(Args... args) const override {
      return ((*target).*(this->op))(std::forward<Args>(args)...);
    }
    std::shared_ptr<C> target;
  };

  template <class C, class Op>
  struct WeakMember final : Bound<C, Op> {
    WeakMember(const std::shared_ptr<C>& t, Op o) noexcept : Bound<C, Op>(t, o) {}
    R Invoke(Args... args) const override {
      if (const std::shared_ptr<C> target = this->owner.lock()) {
        return ((*target).*(this->op))(std::forward<Args>(args)...);
      }
      if constexpr (!std::is_void_v<R>) return R();
    }
    [[nodiscard]] std::shared_ptr<const void> Pin() const noexcept override {
      return this->owner.lock();
    }
  };

  struct Free final : Impl {
    explicit Free(Function f) : fn(f) {}
    R Invoke(Args... args) const override { return fn(std::forward<Args>(args)...); }
    bool Equals(const Impl& other) const noexcept override {
      return typeid(other) == typeid(Free) && static_cast<const Free&>(other).fn == fn;
    }
    Function fn;
  };

  template <class F>
  struct Callable final : Impl {
    template <class G>
    explicit Callable(G&& g) : f(std::forward<G>(g)) {}
    R Invoke(Args... args) const override { return f(std::forward<Args>(args)...); }
    bool Equals(const Impl& other) const noexcept override { return &other == this; }
    F f;
  };

  std::shared_ptr<const Impl> impl_;
};

// An ordered, immutable list of delegates of type D; cheap to copy.
template <class D>
class InvocationList {
 public:
  InvocationList() noexcept = default;

  [[nodiscard]] std::size_t Count() const noexcept { return entries_ ? entries_->size() : 0; }
  [[nodiscard]] bool Empty() const noexcept { return Count() == 0; }
  [[nodiscard]] const D& operator[](std::size_t i) const { return (*entries_)[i]; }

  // `list` followed by `d`; an absent `d` gives `list` itself.
  [[nodiscard]] static InvocationList Combine(const InvocationList& list, const D& d) {
    if (d.IsNull()) return list;
    auto next = std::make_shared<std::vector<D>>();
    next->reserve(list.Count() + 1);
    if (list.entries_) next->assign(list.entries_->begin(), list.entries_->end());
    next->push_back(d);
    return InvocationList(std::move(next));
  }

  // `list` without its last entry equal to `d`; no match or an absent `d`
  // gives `list` itself. When `removed` is given, the entry taken out is
  // copied there (it is left alone when nothing is taken out), so that a
  // holder can choose when to let go of it.
  [[nodiscard]] static InvocationList Remove(const InvocationList& list, const D& d,
                                             D* removed = nullptr) {
    if (d.IsNull() || list.Empty()) return list;
    const auto& v = *list.entries_;
    for (std::size_t i = v.size(); i-- > 0;) {
      if (v[i] == d) {
        if (removed != nullptr) *removed = v[i];
        if (v.size() == 1) return InvocationList();
        auto next = std::make_shared<std::vector<D>>();
        next->reserve(v.size() - 1);
        next->insert(next->end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(i));
        next->insert(next->end(), v.begin() + static_cast<std::ptrdiff_t>(i) + 1, v.end());
        return InvocationList(std::move(next));
      }
    }
    return list;
  }

  // Calls every entry in order. An error ends the call and passes through;
  // the entries after it are not called.
  template <class... A>
  void Invoke(A&&... args) const {
    if (!entries_) return;
    for (const D& d : *entries_) d(args...);
  }

 private:
  explicit InvocationList(std::shared_ptr<const std::vector<D>> e) noexcept
      : entries_(std::move(e)) {}
  std::shared_ptr<const std::vector<D>> entries_;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_DELEGATE_H_
