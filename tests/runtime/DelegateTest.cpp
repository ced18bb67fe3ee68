#include "Korvane/runtime/Delegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Korvane {
namespace {

using Handler = Delegate<void(std::string&)>;

struct Target {
  explicit Target(std::string n) : name(std::move(n)) {}
  void Append(std::string& log) { log += name; }
  void AppendTwice(std::string& log) { log += name + name; }
  void AppendConst(std::string& log) const { log += name + "c"; }
  std::string name;
};

struct DerivedTarget : Target {
  DerivedTarget() : Target("d") {}
};

void FreeA(std::string& log) { log += "A"; }
void FreeB(std::string& log) { log += "B"; }

std::string Calls(const InvocationList<Handler>& list) {
  std::string log;
  list.Invoke(log);
  return log;
}

TEST(DelegateTest, EqualityIsSameTargetAndOperation) {
  auto t1 = std::make_shared<Target>("1");
  auto t2 = std::make_shared<Target>("2");
  EXPECT_EQ(Handler(t1, &Target::Append), Handler(t1, &Target::Append));
  EXPECT_NE(Handler(t1, &Target::Append), Handler(t2, &Target::Append));
  EXPECT_NE(Handler(t1, &Target::Append), Handler(t1, &Target::AppendTwice));
  EXPECT_EQ(Handler(t1, &Target::AppendConst), Handler(t1, &Target::AppendConst));
  // A const operation on a const target is the same callback as on the
  // same object typed non-const.
  std::shared_ptr<const Target> c1 = t1;
  EXPECT_EQ(Handler(c1, &Target::AppendConst), Handler(t1, &Target::AppendConst));
  std::string out;
  Handler(c1, &Target::AppendConst)(out);
  EXPECT_EQ(out, "1c");
  EXPECT_EQ(Handler(&FreeA), Handler(&FreeA));
  EXPECT_NE(Handler(&FreeA), Handler(&FreeB));
  EXPECT_NE(Handler(&FreeA), Handler(t1, &Target::Append));
  EXPECT_EQ(Handler(), Handler());
  EXPECT_NE(Handler(), Handler(&FreeA));

  // A derived target bound to a base operation is the same callback however
  // the pointer is typed.
  auto d = std::make_shared<DerivedTarget>();
  std::shared_ptr<Target> as_base = d;
  EXPECT_EQ(Handler(d, &Target::Append), Handler(as_base, &Target::Append));
}

TEST(DelegateTest, CallablesAreEqualOnlyToTheirCopies) {
  // A capturing lambda: a captureless one converts to a free function and
  // compares as that function.
  const std::string suffix = "L";
  auto lambda = [suffix](std::string& log) { log += suffix; };
  const Handler a(lambda);
  const Handler b(lambda);
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point
  const Handler a_copy = a;
  EXPECT_EQ(a, a_copy);
  EXPECT_NE(a, b);
  std::string log;
  a(log);
  EXPECT_EQ(log, "L");
}

TEST(DelegateTest, KeepsItsTargetAlive) {
  std::weak_ptr<Target> watch;
  Handler h;
  {
    auto t = std::make_shared<Target>("x");
    watch = t;
    h = Handler(t, &Target::Append);
  }
  ASSERT_FALSE(watch.expired());
  std::string log;
  h(log);
  EXPECT_EQ(log, "x");
  h = Handler();
  EXPECT_TRUE(watch.expired());
}

TEST(DelegateTest, WeakDelegateDoesNothingOnceItsTargetIsGone) {
  auto t = std::make_shared<Target>("w");
  std::weak_ptr<Target> watch = t;
  const Handler weak = Handler::Weak(t, &Target::Append);
  std::string log;
  weak(log);
  EXPECT_EQ(log, "w");
  t.reset();
  EXPECT_TRUE(watch.expired()) << "a weak delegate must not keep its target";
  weak(log);
  EXPECT_EQ(log, "w");

  // One with a result gives R() once the target is gone.
  struct Counter {
    int Next() { return ++n; }
    int n = 0;
  };
  auto c = std::make_shared<Counter>();
  const auto next = Delegate<int()>::Weak(c, &Counter::Next);
  EXPECT_EQ(next(), 1);
  c.reset();
  EXPECT_EQ(next(), 0);
  EXPECT_TRUE(Handler::Weak(std::shared_ptr<Target>(), &Target::Append).IsNull());
}

TEST(DelegateTest, WeakDelegateComparesByTargetAndOperation) {
  auto t1 = std::make_shared<Target>("1");
  auto t2 = std::make_shared<Target>("2");
  struct Case {
    const char* what = nullptr;
    Handler a, b;
    bool equal = false;
  };
  const Case cases[] = {
      {"weak, weak", Handler::Weak(t1, &Target::Append), Handler::Weak(t1, &Target::Append), true},
      {"weak, strong", Handler::Weak(t1, &Target::Append), Handler(t1, &Target::Append), true},
      {"const op", Handler::Weak(t1, &Target::AppendConst), Handler(t1, &Target::AppendConst),
       true},
      {"other target", Handler::Weak(t1, &Target::Append), Handler::Weak(t2, &Target::Append),
       false},
      {"other op", Handler::Weak(t1, &Target::Append), Handler(t1, &Target::AppendTwice), false},
      {"free function", Handler::Weak(t1, &Target::Append), Handler(&FreeA), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    EXPECT_EQ(c.b == c.a, c.equal) << c.what;
  }
  // A strong entry goes when an equal weak one is removed, and the other way.
  InvocationList<Handler> list;
  list = InvocationList<Handler>::Combine(list, Handler(t1, &Target::Append));
  list = InvocationList<Handler>::Combine(list, Handler::Weak(t2, &Target::Append));
  list = InvocationList<Handler>::Remove(list, Handler::Weak(t1, &Target::Append));
  list = InvocationList<Handler>::Remove(list, Handler(t2, &Target::Append));
  EXPECT_TRUE(list.Empty());
}

TEST(DelegateTest, WeakDelegateOfAGoneTargetEqualsNoNewObjectAtItsAddress) {
  // The weak target's owner is gone while another object (here: the same
  // storage under another owner) sits at the address it had.
  auto storage = std::make_shared<Target>("s");
  const Handler weak = Handler::Weak(
      std::shared_ptr<Target>(std::make_shared<int>(0), storage.get()), &Target::Append);
  const Handler strong(storage, &Target::Append);
  // Both ways: an owner test that looked only one way would make one of
  // these equal, whichever owner lies lower in memory.
  EXPECT_NE(weak, strong);
  EXPECT_NE(strong, weak);
  std::string log;
  weak(log);
  EXPECT_EQ(log, "");
}

TEST(DelegateTest, AbsentDelegateRaisesWhenCalled) {
  std::string log;
  EXPECT_THROW(Handler()(log), NullReferenceException);
  EXPECT_TRUE(Handler(static_cast<Handler::Function>(nullptr)).IsNull());
  EXPECT_TRUE(Handler(std::shared_ptr<Target>(), &Target::Append).IsNull());
}

TEST(InvocationListTest, CombineAppendsAndRemoveDropsTheLastEqualEntry) {
  auto t = std::make_shared<Target>("t");
  const Handler a(&FreeA), b(&FreeB), m(t, &Target::Append);
  InvocationList<Handler> list;
  list = InvocationList<Handler>::Combine(list, a);
  list = InvocationList<Handler>::Combine(list, m);
  list = InvocationList<Handler>::Combine(list, a);
  list = InvocationList<Handler>::Combine(list, b);
  EXPECT_EQ(Calls(list), "AtAB");

  // The last A goes, not the first.
  auto removed = InvocationList<Handler>::Remove(list, Handler(&FreeA));
  EXPECT_EQ(Calls(removed), "AtB");
  EXPECT_EQ(Calls(list), "AtAB");  // the original list is unchanged

  removed = InvocationList<Handler>::Remove(removed, Handler(t, &Target::Append));
  EXPECT_EQ(Calls(removed), "AB");
  // No match and absent leave the list as it was.
  EXPECT_EQ(Calls(InvocationList<Handler>::Remove(removed, Handler(t, &Target::Append))), "AB");
  EXPECT_EQ(Calls(InvocationList<Handler>::Remove(removed, Handler())), "AB");
  EXPECT_EQ(Calls(InvocationList<Handler>::Combine(removed, Handler())), "AB");

  removed = InvocationList<Handler>::Remove(removed, a);
  removed = InvocationList<Handler>::Remove(removed, b);
  EXPECT_TRUE(removed.Empty());
  EXPECT_EQ(Calls(removed), "");
}

TEST(InvocationListTest, AnErrorEndsTheCall) {
  const Handler thrower([](std::string& log) {
    log += "!";
    throw FormatException();
  });
  InvocationList<Handler> list;
  list = InvocationList<Handler>::Combine(list, Handler(&FreeA));
  list = InvocationList<Handler>::Combine(list, thrower);
  list = InvocationList<Handler>::Combine(list, Handler(&FreeB));
  std::string log;
  EXPECT_THROW(list.Invoke(log), FormatException);
  EXPECT_EQ(log, "A!");
}

}  // namespace
}  // namespace Korvane
