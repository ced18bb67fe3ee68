#include "Korvane/runtime/SortedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvane/runtime/Exception.h"
#include "runtime/Collation.h"
#include "runtime/SortedListAccess.h"

namespace Korvane {
namespace {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i]);
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  // Each of LC_ALL, LC_COLLATE, LANG: a value, or nullopt to unset it.
  void Use(std::optional<std::string> all, std::optional<std::string> collate,
           std::optional<std::string> lang) {
    Set("LC_ALL", all);
    Set("LC_COLLATE", collate);
    Set("LANG", lang);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

std::shared_ptr<Object> Value() { return std::make_shared<Object>(); }

std::vector<String> Keys(const SortedList& list) { return list.GetKeyList(); }

// Every list in these tests is made under the C locale (ICU root) unless a
// test says otherwise.
class SortedListTest : public ::testing::Test {
 protected:
  SortedListTest() { env_.Use("C", std::nullopt, std::nullopt); }

  // Every kind of list behaves alike apart from the lock: a plain list, a
  // wrapper around one, and the library's own synchronised list that keeps
  // its entries itself (as tree nodes have).
  static std::vector<std::shared_ptr<SortedList>> AllKinds() {
    return {std::make_shared<SortedList>(),
            SortedList::Synchronized(std::make_shared<SortedList>()),
            detail::SortedListAccess::NewSynchronized(detail::Collation::ForProcessLocale())};
  }

  LocaleEnvironment env_;
};

TEST_F(SortedListTest, RootCollationOrdersCaseAndAccentsAfterLetters) {
  for (const auto& list : AllKinds()) {
    for (const char16_t* key : {u"b", u"\u00C1", u"ab", u"A", u"\u00E1", u"a", u"B"}) {
      list->Add(key, Value());
    }
    // Letters first, then accents, then case: a < A < á < Á < ab < b < B.
    const std::vector<String> expected = {u"a", u"A", u"\u00E1", u"\u00C1", u"ab", u"b", u"B"};
    EXPECT_EQ(Keys(*list), expected);
  }
}

TEST_F(SortedListTest, KeysTheCollatorFindsEqualClash) {
  struct Row {
    const char16_t* first;
    const char16_t* second;
    bool clash;
  };
  const Row rows[] = {
      {u"ab", u"a\u00ADb", true},     // soft hyphen is ignorable
      {u"\u00E9", u"e\u0301", true},  // canonically equivalent
      {u"key", u"key", true},         // the same text
      {u"a", u"A", false},            // case counts at tertiary strength
      {u"e", u"\u00E9", false},       // accents count
      {u"", u"\u00AD", true},         // only ignorables: equal to empty
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(String(row.second));
    for (const auto& list : AllKinds()) {
      const auto first = Value();
      list->Add(row.first, first);
      if (row.clash) {
        EXPECT_THROW(list->Add(row.second, Value()), ArgumentException);
        ASSERT_EQ(list->Count(), 1);
        EXPECT_EQ(list->GetKey(0), String(row.first));
        EXPECT_EQ(list->GetByIndex(0), first);
        EXPECT_TRUE(list->ContainsKey(row.second));  // found as the same key
      } else {
        list->Add(row.second, Value());
        EXPECT_EQ(list->Count(), 2);
      }
    }
  }
}

TEST_F(SortedListTest, AbsentKeysAndBadPositionsRaiseAndChangeNothing) {
  for (const auto& list : AllKinds()) {
    const auto kept = Value();
    list->Add(u"kept", kept);
    std::shared_ptr<Object> out = kept;
    EXPECT_THROW(list->Add(String(), Value()), ArgumentNullException);
    EXPECT_THROW((void)list->ContainsKey(String()), ArgumentNullException);
    EXPECT_THROW((void)list->IndexOfKey(String()), ArgumentNullException);
    EXPECT_THROW((void)list->TryGetValue(String(), out), ArgumentNullException);
    EXPECT_THROW((void)list->Remove(String()), ArgumentNullException);
    for (std::int32_t index : {-1, 1, 100}) {
      EXPECT_THROW((void)list->GetByIndex(index), ArgumentException);
      EXPECT_THROW((void)list->GetKey(index), ArgumentException);
      EXPECT_THROW(list->RemoveAt(index), ArgumentException);
    }
    ASSERT_EQ(list->Count(), 1);
    EXPECT_EQ(list->GetByIndex(0), kept);
    EXPECT_EQ(out, kept);
  }
}

TEST_F(SortedListTest, LookupAndRemovalByKey) {
  for (const auto& list : AllKinds()) {
    const auto b = Value();
    list->Add(u"c", Value());
    list->Add(u"a", Value());
    list->Add(u"b", b);
    std::shared_ptr<Object> out;
    EXPECT_TRUE(list->TryGetValue(u"b", out));
    EXPECT_EQ(out, b);
    EXPECT_FALSE(list->TryGetValue(u"B", out));
    EXPECT_EQ(out, b);  // unchanged on a miss
    EXPECT_EQ(list->IndexOfKey(u"c"), 2);
    EXPECT_EQ(list->IndexOfKey(u"d"), -1);
    EXPECT_FALSE(list->Remove(u"d"));
    EXPECT_TRUE(list->Remove(u"b"));
    EXPECT_EQ(Keys(*list), (std::vector<String>{u"a", u"c"}));
    list->RemoveAt(0);
    EXPECT_EQ(Keys(*list), (std::vector<String>{u"c"}));
    list->Clear();
    EXPECT_EQ(list->Count(), 0);
  }
}

// Random adds and removals against std::map. Keys of lower-case ASCII
// letters collate in code-unit order under root, so the map is an exact
// model. Enough entries to take both storage layouts (entries moved
// directly below 32, a separate index order above).
TEST_F(SortedListTest, AgreesWithAModelUnderRandomChanges) {
  std::mt19937 random(7);
  for (const auto& list : AllKinds()) {
    std::map<std::u16string, std::shared_ptr<Object>> model;
    for (int step = 0; step < 3000; ++step) {
      std::u16string key(1 + random() % 3, u'a');
      for (auto& ch : key) ch = static_cast<char16_t>(u'a' + random() % 8);
      const auto action = static_cast<unsigned>(random() % 10);
      if (action < 6) {
        const auto value = Value();
        const bool fresh = model.find(key) == model.end();
        if (fresh) {
          list->Add(key, value);
          model[key] = value;
        } else {
          EXPECT_THROW(list->Add(key, value), ArgumentException);
        }
      } else if (action < 9) {
        EXPECT_EQ(list->Remove(key), model.erase(key) == 1);
      } else if (!model.empty()) {
        const auto at = static_cast<std::int32_t>(random() % model.size());
        model.erase(std::next(model.begin(), at));
        list->RemoveAt(at);
      }
      ASSERT_EQ(list->Count(), static_cast<std::int32_t>(model.size()));
      std::int32_t index = 0;
      for (const auto& [k, v] : model) {
        ASSERT_EQ(list->GetKey(index), String(k)) << "step " << step;
        ASSERT_EQ(list->GetByIndex(index), v);
        ++index;
      }
    }
  }
}

TEST_F(SortedListTest, ListsOfValuesKeysAndSnapshotsAreInKeyOrder) {
  for (const auto& list : AllKinds()) {
    std::vector<std::shared_ptr<Object>> values;
    for (int i = 0; i < 40; ++i) values.push_back(Value());
    // Descending adds take the index-order layout past 32 entries.
    for (int i = 39; i >= 0; --i) {
      list->Add(String(std::u16string(1, u'A') + std::u16string(1, char16_t(u'a' + i / 26)) +
                       std::u16string(1, char16_t(u'a' + i % 26))),
                values[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(list->GetValueList(), values);
    const auto snapshot = list->Snapshot();
    const auto keys = list->GetKeyList();
    ASSERT_EQ(snapshot.size(), values.size());
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      EXPECT_EQ(snapshot[i].key, keys[i]);
      EXPECT_EQ(snapshot[i].value, values[i]);
    }
  }
}

TEST_F(SortedListTest, AssignIsAllOrNothing) {
  struct Row {
    const char* name;
    std::vector<const char16_t*> keys;  // nullptr stands for an absent key
    std::vector<String> expected;       // empty: the assignment fails
    bool null_key;
  };
  const std::vector<Row> rows = {
      {"sorts", {u"c", u"a", u"B", u"b"}, {u"a", u"b", u"B", u"c"}, false},
      {"empty", {}, {}, false},
      {"clash", {u"x", u"a", u"x"}, {}, false},
      {"ignorable clash", {u"ab", u"z", u"a\u00ADb"}, {}, false},
      {"absent key", {u"a", nullptr}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& list : AllKinds()) {
      const auto old = Value();
      list->Add(u"old", old);
      std::vector<SortedList::Entry> entries;
      for (const char16_t* key : row.keys) entries.push_back({String(key), Value()});
      const bool fails = row.null_key || (row.expected.empty() && !row.keys.empty());
      if (!fails) {
        list->Assign(entries);
        EXPECT_EQ(Keys(*list), row.expected);
        continue;
      }
      if (row.null_key) {
        EXPECT_THROW(list->Assign(entries), ArgumentNullException);
      } else {
        EXPECT_THROW(list->Assign(entries), ArgumentException);
      }
      ASSERT_EQ(list->Count(), 1);
      EXPECT_EQ(list->GetByIndex(0), old);
    }
  }
}

TEST_F(SortedListTest, AssignNamesTheFirstClashInArrayOrder) {
  auto list = std::make_shared<SortedList>();
  std::vector<SortedList::Entry> entries = {
      {u"z", Value()}, {u"m", Value()}, {u"m", Value()}, {u"z", Value()}};
  try {
    list->Assign(entries);
    FAIL() << "no error";
  } catch (const ArgumentException& e) {
    EXPECT_NE(e.Message().View().find(u"'m'"), std::u16string_view::npos) << e.what();
  }
}

TEST_F(SortedListTest, SynchronizedSharesTheListItWraps) {
  auto inner = std::make_shared<SortedList>();
  auto wrapper = SortedList::Synchronized(inner);
  EXPECT_TRUE(wrapper->IsSynchronized());
  EXPECT_FALSE(inner->IsSynchronized());
  EXPECT_EQ(SortedList::Synchronized(wrapper), wrapper);
  wrapper->Add(u"through wrapper", Value());
  inner->Add(u"direct", Value());
  EXPECT_EQ(Keys(*inner), (std::vector<String>{u"direct", u"through wrapper"}));
  EXPECT_EQ(Keys(*wrapper), Keys(*inner));
  wrapper->Clear();
  EXPECT_EQ(inner->Count(), 0);
  EXPECT_THROW((void)SortedList::Synchronized(nullptr), ArgumentNullException);
}

// Writers add distinct keys while readers take snapshots: no add is lost,
// no clash is invented, and every snapshot is sorted and has an entry for
// each key. Runs under ThreadSanitizer.
TEST_F(SortedListTest, SynchronizedSerialisesConcurrentAdds) {
  constexpr int kWriters = 4;
  constexpr int kAddsEach = 300;
  for (const auto& list : AllKinds()) {
    if (!list->IsSynchronized()) continue;
    std::atomic<int> writers_done{0};
    std::atomic<bool> bad_snapshot{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < kAddsEach; ++i) {
          const std::u16string key = {char16_t(u'a' + w), char16_t(u'a' + i / 26 % 26),
                                      char16_t(u'a' + i % 26)};
          list->Add(key, Value());
          if (i % 3 == 0) (void)list->Remove(key + u"-never");  // a miss keeps it
          if (i % 5 == 0) (void)list->ContainsKey(key);
        }
        writers_done.fetch_add(1);
      });
    }
    threads.emplace_back([&] {
      std::size_t last_size = 0;
      while (writers_done.load() < kWriters) {
        const auto snapshot = list->Snapshot();
        const bool sorted = std::is_sorted(
            snapshot.begin(), snapshot.end(),
            [](const auto& a, const auto& b) { return a.key.View() < b.key.View(); });
        const bool complete = std::all_of(snapshot.begin(), snapshot.end(),
                                          [](const auto& e) { return e.value != nullptr; });
        if (!sorted || !complete || snapshot.size() < last_size) bad_snapshot = true;
        last_size = snapshot.size();
      }
    });
    for (auto& t : threads) t.join();
    EXPECT_FALSE(bad_snapshot);
    EXPECT_EQ(list->Count(), kWriters * kAddsEach);
  }
}

TEST(CollationLocaleTest, EnvironmentNamesTheLocale) {
  struct Row {
    std::optional<std::string> all, collate, lang;
    std::string expected;
  };
  const std::optional<std::string> unset;
  const Row rows[] = {
      {unset, unset, unset, ""},
      {unset, unset, "sv_SE.UTF-8", "sv_SE"},
      {unset, "de_DE@euro", "sv_SE.UTF-8", "de_DE"},  // LC_COLLATE before LANG
      {"da_DK", "de_DE", "sv_SE", "da_DK"},           // LC_ALL before both
      {"", "", "sv_SE", "sv_SE"},                     // empty counts as unset
      {"C", unset, "sv_SE", ""},                      // C is root, not en_US_POSIX
      {"POSIX", unset, unset, ""},
      {"C.UTF-8", unset, unset, ""},
      {unset, "en_US.ISO-8859-1@x", unset, "en_US"},
  };
  LocaleEnvironment env;
  for (const Row& row : rows) {
    env.Use(row.all, row.collate, row.lang);
    EXPECT_EQ(detail::CollationLocaleFromEnvironment(), row.expected)
        << row.all.value_or("-") << " " << row.collate.value_or("-") << " "
        << row.lang.value_or("-");
  }
}

TEST(CollationLocaleTest, ListKeepsTheCollationItWasMadeWith) {
  LocaleEnvironment env;
  env.Use(std::nullopt, "sv_SE.UTF-8", std::nullopt);
  auto swedish = std::make_shared<SortedList>();
  env.Use("C", std::nullopt, std::nullopt);
  auto root = std::make_shared<SortedList>();
  // Made after the change of locale, added to after it too.
  for (const auto& list : {swedish, root}) {
    list->Add(u"\u00E4", Value());
    list->Add(u"z", Value());
    list->Add(u"a", Value());
    list->Add(u"A", Value());
  }
  // Swedish files ä after z; root files it after a.
  EXPECT_EQ(Keys(*swedish), (std::vector<String>{u"a", u"A", u"z", u"\u00E4"}));
  EXPECT_EQ(Keys(*root), (std::vector<String>{u"a", u"A", u"\u00E4", u"z"}));
}

TEST(CollationLocaleTest, OneCollatorPerLocaleIsShared) {
  const detail::Collation& first = detail::Collation::ForLocale("sv_SE");
  EXPECT_EQ(&detail::Collation::ForLocale("sv_SE"), &first);
  EXPECT_NE(&detail::Collation::ForLocale(""), &first);
  EXPECT_LT(detail::Collation::ForLocale("").Compare(u"a", u"A"), 0);
}

}  // namespace
}  // namespace Korvane
