#include "Korvane/runtime/SortedList.h"

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "CollationTestSupport.h"
#include "HangGuard.h"
#include "Korvane/runtime/Exception.h"
#include "Sanitizers.h"
#include "runtime/Collation.h"
#include "runtime/SortedListAccess.h"

namespace Korvane {
namespace {

using testing::IcuOrder;
using testing::Keys;
using testing::LocaleEnvironment;
using testing::Value;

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

// The list holds exactly the model's entries, in the model's order.
template <class Model>
void ExpectSameEntries(const SortedList& list, const Model& model, int step) {
  ASSERT_EQ(list.Count(), static_cast<std::int32_t>(model.size())) << "step " << step;
  std::int32_t index = 0;
  for (const auto& [k, v] : model) {
    ASSERT_EQ(list.GetKey(index), String(k)) << "step " << step;
    ASSERT_EQ(list.GetByIndex(index), v) << "step " << step;
    ++index;
  }
}

// Random adds and removals against std::map. Keys of lower-case ASCII
// letters collate in code-unit order under root, so the map is an exact
// model. Enough entries for several chunks of the list's storage, which
// split, merge and go as the list grows and shrinks.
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
      ASSERT_NO_FATAL_FAILURE(ExpectSameEntries(*list, model, step));
    }
  }
}

// Orders keys as ICU does, and finds keys ICU finds equal: an exact model
// of the list's collation.
struct IcuLess {
  const detail::Collation* collation;
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return IcuOrder(*collation, a, b) < 0;
  }
};

// The same against a model ordered by ICU itself, with keys that move the
// list on and off the fast comparison for ASCII letters and digits: mixed
// case, digits, and now and then a hyphen, an accent or an ignorable soft
// hyphen (which makes "a\u00ADb" clash with "ab").
TEST_F(SortedListTest, AgreesWithAnIcuModelAsKeysLeaveAndReturnToAsciiAlnum) {
  const std::u16string alphabet = u"aAbB09zZ";
  const std::u16string others = u"-\u00E9\u00AD";
  std::mt19937 random(11);
  for (const auto& list : AllKinds()) {
    const auto& collation = detail::SortedListAccess::CollationOf(*list);
    std::map<std::u16string, std::shared_ptr<Object>, IcuLess> model(IcuLess{&collation});
    for (int step = 0; step < 3000; ++step) {
      std::u16string key(random() % 4, u'a');
      for (auto& ch : key) ch = alphabet[random() % alphabet.size()];
      if (random() % 8 == 0) key.insert(random() % (key.size() + 1), 1, others[random() % 3]);
      const auto action = static_cast<unsigned>(random() % 10);
      if (action < 6) {
        const auto value = Value();
        if (model.find(key) == model.end()) {
          list->Add(key, value);
          model.emplace(key, value);
        } else {
          EXPECT_THROW(list->Add(key, value), ArgumentException);
        }
      } else if (action < 8) {
        EXPECT_EQ(list->Remove(key), model.erase(key) == 1);
      } else {
        const auto found = model.find(key);
        EXPECT_EQ(list->IndexOfKey(key),
                  found == model.end()
                      ? -1
                      : static_cast<std::int32_t>(std::distance(model.begin(), found)));
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSameEntries(*list, model, step));
    }
  }
}

#if defined(KORVANE_UNDER_SANITIZER)
constexpr std::size_t kLargeList = 10'000;
#else
constexpr std::size_t kLargeList = 100'000;
#endif

// The random changes above on a list that grows to a hundred thousand
// entries and shrinks again (a tenth of that under a sanitizer), against a
// std::map ordered by ICU. Each change's result is checked as it happens;
// every entry, its position and IndexOfKey at checkpoints.
TEST_F(SortedListTest, AgreesWithAModelAtAHundredThousandEntries) {
  const std::u16string alphabet = u"abcdefghijklmnopqrstuvwxyzABZ0129";
  const std::u16string others = u"-\u00E9\u00AD";
  std::mt19937 random(13);
  const auto lists = AllKinds();
  for (const auto& list : {lists[0], lists[2]}) {
    const auto& collation = detail::SortedListAccess::CollationOf(*list);
    std::map<std::u16string, std::shared_ptr<Object>, IcuLess> model(IcuLess{&collation});
    const auto checkpoint = [&](std::size_t step) {
      ASSERT_NO_FATAL_FAILURE(ExpectSameEntries(*list, model, static_cast<int>(step)));
      std::int32_t index = 0;
      for (auto it = model.begin(); it != model.end(); std::advance(it, 97), index += 97) {
        ASSERT_EQ(list->IndexOfKey(it->first), index) << "step " << step;
        if (model.size() - static_cast<std::size_t>(index) <= 97) break;
      }
    };
    const std::size_t steps = kLargeList * 3;
    std::vector<std::u16string> added;
    for (std::size_t step = 0; step < steps; ++step) {
      std::u16string key(2 + random() % 5, u'a');
      for (auto& ch : key) ch = alphabet[random() % alphabet.size()];
      if (random() % 16 == 0) key.insert(random() % (key.size() + 1), 1, others[random() % 3]);
      // Grows for the first half, then shrinks.
      const unsigned adds = step < steps / 2 ? 8 : 2;
      const auto action = static_cast<unsigned>(random() % 10);
      if (action < adds) {
        const auto value = Value();
        if (model.find(key) == model.end()) {
          list->Add(key, value);
          model.emplace(key, value);
          added.push_back(key);
        } else {
          EXPECT_THROW(list->Add(key, value), ArgumentException);
        }
      } else if (action < 9 || model.empty()) {
        // Mostly keys added before, so that the list really shrinks.
        if (!added.empty() && random() % 4 != 0) key = added[random() % added.size()];
        ASSERT_EQ(list->Remove(key), model.erase(key) == 1) << "step " << step;
      } else {
        const auto first = model.begin();
        ASSERT_TRUE(list->ContainsKey(first->first));
        ASSERT_EQ(list->GetKey(0), String(first->first));
        model.erase(first);
        list->RemoveAt(0);
      }
      if (step % (kLargeList / 4) == 0 || step + 1 == steps) {
        ASSERT_NO_FATAL_FAILURE(checkpoint(step));
      }
    }
    EXPECT_GT(list->Count(), 0);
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
      {"ascending but for a clash", {u"a", u"b", u"b", u"c"}, {}, false},
      {"ascending but for an ignorable clash", {u"a", u"ab", u"a\u00ADb", u"z"}, {}, false},
      {"ascending ASCII letters and digits",
       {u"0", u"a", u"A", u"b9"},
       {u"0", u"a", u"A", u"b9"},
       false},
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
    EXPECT_NE(e.Message().View().find(u"\"m\""), std::u16string_view::npos) << e.what();
  }
}

// A clash quotes the key short and escaped, however long or odd it is.
TEST_F(SortedListTest, ClashQuotesTheKeyShortAndOnOneLine) {
  const std::u16string key = u"k\n\x1b[2K" + std::u16string(100000, u'k');
  auto list = std::make_shared<SortedList>();
  list->Add(String(key), Value());
  try {
    list->Add(String(key), Value());
    FAIL() << "no error";
  } catch (const ArgumentException& e) {
    const std::u16string_view message = e.Message().View();
    EXPECT_LT(message.size(), 200u) << e.what();
    EXPECT_NE(message.find(u"\"k\\n\\x1b[2Kkkk"), std::u16string_view::npos) << e.what();
    EXPECT_EQ(message.find_first_of(u"\n\x1b"), std::u16string_view::npos) << e.what();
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

// A value that, when let go, records how many entries the list it was filed
// in holds then.
class CountingOnRelease final : public Object {
 public:
  CountingOnRelease(std::weak_ptr<SortedList> list, std::shared_ptr<std::atomic<int>> seen)
      : list_(std::move(list)), seen_(std::move(seen)) {}
  ~CountingOnRelease() override {
    if (const auto list = list_.lock()) seen_->store(list->Count());
  }
  CountingOnRelease(const CountingOnRelease&) = delete;
  CountingOnRelease& operator=(const CountingOnRelease&) = delete;

 private:
  std::weak_ptr<SortedList> list_;
  std::shared_ptr<std::atomic<int>> seen_;
};

// Every kind of list lets go of the values it drops only once it is done:
// a destructor that reads the list sees it changed, and a synchronised list
// (wrapper or not) no longer holds its lock, so the read cannot deadlock.
// Each operation runs on a thread of its own and a hang fails the row.
TEST_F(SortedListTest, ValuesAreReleasedAfterTheChangeAndOutsideTheLock) {
  struct Row {
    const char* name;
    void (*change)(SortedList&);
    std::vector<String> keys_after;
  };
  const Row rows[] = {
      {"Clear", [](SortedList& list) { list.Clear(); }, {}},
      {"Remove", [](SortedList& list) { EXPECT_TRUE(list.Remove(u"a")); }, {u"b"}},
      {"RemoveAt", [](SortedList& list) { list.RemoveAt(0); }, {u"b"}},
      {"Assign",
       [](SortedList& list) {
         list.Assign({{u"e", Value()}, {u"c", Value()}, {u"d", Value()}});
       },
       {u"c", u"d", u"e"}},
  };
  for (const Row& row : rows) {
    const char* const kinds[] = {"plain", "wrapper", "own synchronised"};
    const auto lists = AllKinds();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      const auto& list = lists[k];
      SCOPED_TRACE(::testing::Message() << row.name << " on a " << kinds[k] << " list");
      const auto seen = std::make_shared<std::atomic<int>>(-1);
      list->Add(u"a", std::make_shared<CountingOnRelease>(list, seen));
      list->Add(u"b", Value());
      // Stuck on the list's lock, the body is left behind: it owns what it uses.
      if (!testing::FinishesWithin(std::chrono::seconds(5),
                                   [list, change = row.change] { change(*list); })) {
        ADD_FAILURE() << "releasing a value that reads the list did not finish";
        continue;
      }
      EXPECT_EQ(seen->load(), static_cast<int>(row.keys_after.size()));
      EXPECT_EQ(Keys(*list), row.keys_after);
    }
  }
}

// A synchronised list lets go of a value Add refuses, and of what
// TryGetValue replaces in its argument, after its lock is released: a
// destructor that reads the list does not deadlock. A hang fails the row.
TEST_F(SortedListTest, RefusedAndReplacedValuesAreReleasedOutsideTheLock) {
  struct Row {
    const char* name;
    void (*use)(SortedList&, std::shared_ptr<Object> counting);
  };
  const Row rows[] = {
      {"Add of a key already there",
       [](SortedList& list, std::shared_ptr<Object> counting) {
         EXPECT_THROW(list.Add(u"a", std::move(counting)), ArgumentException);
       }},
      {"TryGetValue into a holder of the last reference",
       [](SortedList& list, std::shared_ptr<Object> counting) {
         EXPECT_TRUE(list.TryGetValue(u"a", counting));
         EXPECT_EQ(counting, list.GetByIndex(0));
       }},
  };
  for (const Row& row : rows) {
    const char* const kinds[] = {"plain", "wrapper", "own synchronised"};
    const auto lists = AllKinds();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      const auto& list = lists[k];
      SCOPED_TRACE(::testing::Message() << row.name << " on a " << kinds[k] << " list");
      list->Add(u"a", Value());
      list->Add(u"b", Value());
      const auto seen = std::make_shared<std::atomic<int>>(-1);
      std::shared_ptr<Object> counting = std::make_shared<CountingOnRelease>(list, seen);
      // Stuck on the list's lock, the body is left behind: it owns what it uses.
      if (!testing::FinishesWithin(std::chrono::seconds(5),
                                   [list, use = row.use, counting = std::move(counting)]() mutable {
                                     use(*list, std::move(counting));
                                   })) {
        ADD_FAILURE() << "releasing a value that reads the list did not finish";
        continue;
      }
      EXPECT_EQ(seen->load(), 2);
      EXPECT_EQ(Keys(*list), (std::vector<String>{u"a", u"b"}));
    }
  }
}

// An Add refused for lack of memory leaves the list as it was and lets go
// of the value only after a synchronised list's lock is released (a destructor that reads the list
// does not deadlock). Each row fails one allocation of the Add: the first
// into an empty list, the second (the chunk array) into an empty list, and
// the growth of a chunk that is full. A hang fails the row.
TEST_F(SortedListTest, AddRefusedForMemoryMovesNothingFromTheValue) {
  struct Row {
    const char* name;
    std::vector<const char16_t*> before;
    std::uint64_t failing;  // the allocations of the Add that fail, as bits
  };
  const Row rows[] = {
      {"first entry, its chunk", {}, 1u},
      {"first entry, the chunk array", {}, 2u},
      {"a full chunk grows", {u"b"}, 1u},
  };
  for (const Row& row : rows) {
    const char* const kinds[] = {"plain", "wrapper", "own synchronised"};
    const auto lists = AllKinds();
    for (std::size_t k = 0; k < lists.size(); ++k) {
      const auto& list = lists[k];
      SCOPED_TRACE(::testing::Message() << row.name << " on a " << kinds[k] << " list");
      for (const char16_t* key : row.before) list->Add(key, Value());
      const auto seen = std::make_shared<std::atomic<int>>(-1);
      std::shared_ptr<Object> counting = std::make_shared<CountingOnRelease>(list, seen);
      // Stuck on the list's lock, the body is left behind: it owns what it uses.
      auto add = [list, failing = row.failing, counting = std::move(counting)]() mutable {
        const String key(u"a");
        testing::FailAllocationsMatching fail(failing);
        EXPECT_THROW(list->Add(key, std::move(counting)), OutOfMemoryException);
      };
      if (!testing::FinishesWithin(std::chrono::seconds(5), std::move(add))) {
        ADD_FAILURE() << "releasing a value that reads the list did not finish";
        continue;
      }
      EXPECT_EQ(seen->load(), static_cast<int>(row.before.size()));
      EXPECT_EQ(list->Count(), static_cast<int>(row.before.size()));
      list->Add(u"a", Value());  // still usable
    }
  }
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

}  // namespace
}  // namespace Korvane
