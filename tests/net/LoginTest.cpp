/*
 * Checks how a login holds its name and password: what each constructor stores, that changing a
 * copy leaves its source alone, and that the text form shows the name without the password. A
 * small subclass calls _init and reads m_user directly. Each test builds its own logins, so the
 * tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Korvane/ServerAddress.h"

namespace {

using Korvane::cLogin;
using Korvane::String;

TEST(Login, ConstructorsStoreWhatTheyAreGiven) {
  const cLogin empty;
  EXPECT_EQ(empty.get_name(), String(u""));
  EXPECT_EQ(empty.get_password(), String(u""));

  const cLogin named(u"alice");
  EXPECT_EQ(named.get_name(), String(u"alice"));
  EXPECT_EQ(named.get_password(), String(u""));

  const cLogin both(u"alice", u"pw");
  EXPECT_EQ(both.get_name(), String(u"alice"));
  EXPECT_EQ(both.get_password(), String(u"pw"));

  // The two-text form stores absent texts as they are; the name-only form
  // starts from empty texts.
  const cLogin absent{String(), String()};
  EXPECT_TRUE(absent.get_name().IsNull());
  EXPECT_TRUE(absent.get_password().IsNull());
  EXPECT_TRUE(cLogin(String()).get_name().IsNull());
  EXPECT_FALSE(cLogin(String()).get_password().IsNull());
}

TEST(Login, CopyIsIndependent) {
  cLogin original(u"alice", u"pw");
  cLogin copy(original);
  EXPECT_EQ(copy.get_name(), String(u"alice"));
  EXPECT_EQ(copy.get_password(), String(u"pw"));
  // Both fields of the copy change, so a text shared with the original would show up below as
  // "bob" or "other".
  copy.set_name(u"bob");
  copy.set_password(u"other");
  EXPECT_EQ(original.get_name(), String(u"alice"));
  EXPECT_EQ(original.get_password(), String(u"pw"));
}

TEST(Login, TextFormShowsTheNameButNeverThePassword) {
  const cLogin login(u"alice", u"s3cret-Pw");
  const std::string text = login.ToString().ToUtf8();
  EXPECT_EQ(text, "Korvane::cLogin(alice)");
  // EXPECT_EQ does not stop the test, so this still looks for a leaked password when the format
  // above has changed.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
}

// A derived login reaches the fields and _init.
class ResettableLogin : public cLogin {
 public:
  using cLogin::cLogin;
  void Reset() { _init(); }
  [[nodiscard]] bool Holds(const String& user) const { return m_user == user; }
};

TEST(Login, DerivedClassesReachFieldsAndInit) {
  auto login = std::make_shared<ResettableLogin>(u"alice", u"pw");
  EXPECT_TRUE(login->Holds(u"alice"));
  // Runs on a filled login, so the empty texts below come from _init and not from construction.
  login->Reset();
  EXPECT_EQ(login->get_name(), String(u""));
  EXPECT_EQ(login->get_password(), String(u""));
}

}  // namespace
