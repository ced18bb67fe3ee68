/*
 * Checks an object's default and overridden text forms, and that a self reference shares ownership
 * only where a shared_ptr already owns the object.
 */
#include "Korvane/runtime/Object.h"

#include <gtest/gtest.h>

#include <memory>

namespace Korvane {
namespace {

class Plain : public Object {};

class Named : public Object {
 public:
  String ToString() const override { return u"named"; }
};

TEST(ObjectTest, DefaultTextFormIsTheQualifiedClassName) {
  EXPECT_EQ(Object().ToString(), String(u"Korvane::Object"));
  EXPECT_EQ(EventArgs().ToString(), String(u"Korvane::EventArgs"));
  // The unnamed namespace is part of the expected text, so moving Plain elsewhere changes it.
  EXPECT_EQ(Plain().ToString(), String(u"Korvane::(anonymous namespace)::Plain"));
  EXPECT_EQ(Named().ToString(), String(u"named"));
}

TEST(ObjectTest, SelfReferenceSharesOwnershipWhenThereIsOne) {
  auto owned = std::make_shared<Plain>();
  auto self = owned->SelfReference();
  EXPECT_EQ(self.get(), owned.get());
  EXPECT_EQ(owned.use_count(), 2);

  Plain on_stack;
  auto borrowed = on_stack.SelfReference();
  EXPECT_EQ(borrowed.get(), &on_stack);
  // A count of 0 means nothing keeps on_stack alive through borrowed.
  EXPECT_EQ(borrowed.use_count(), 0);  // non-owning
}

}  // namespace
}  // namespace Korvane
