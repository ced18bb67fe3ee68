// The collation the sorted lists use: which locale the environment names,
// one collator per locale, and the fast path for ASCII letters and digits
// against ICU's own order.
#include "runtime/Collation.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "CollationTestSupport.h"
#include "Korvane/runtime/SortedList.h"
#include "runtime/SortedListAccess.h"

namespace Korvane {
namespace {

using testing::IcuOrder;
using testing::Keys;
using testing::LocaleEnvironment;
using testing::Sign;
using testing::Value;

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

// The comparison that skips ICU for ASCII letters and digits must give
// ICU's answer wherever it is used. Random texts with shared prefixes and
// flipped case, against ucol_strcoll, under collations with and without
// the fast path.
TEST(CollationFastPathTest, AgreesWithIcuOnRandomLettersAndDigits) {
  const std::u16string alnum = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  struct Row {
    const char* locale;
    bool fast;
  };
  // Root and untailored locales take the fast path; tailored ones do not
  // (Danish sorts "aa" after "z", Swedish has its own rules).
  const Row rows[] = {{"", true}, {"en_US", true}, {"de", true}, {"da", false}, {"sv_SE", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.locale);
    const auto& collation = detail::Collation::ForLocale(row.locale);
    ASSERT_EQ(collation.OrdersAsciiAlnumAsRoot(), row.fast);
    std::mt19937 random(5);
    const auto text = [&](std::size_t length) {
      std::u16string t;
      for (std::size_t i = 0; i < length; ++i) t.push_back(alnum[random() % alnum.size()]);
      return t;
    };
    for (int pair = 0; pair < 20000; ++pair) {
      const std::u16string a = text(random() % 13);
      std::u16string b = a.substr(0, random() % (a.size() + 1)) + text(random() % 4);
      if (pair % 3 == 0) {
        for (auto& ch : b) {
          if (random() % 4 == 0 && ch >= u'A') ch = static_cast<char16_t>(ch ^ 0x20);
        }
      }
      const int icu = IcuOrder(collation, a, b);
      ASSERT_EQ(Sign(collation.Compare(String(a), String(b))), icu)
          << String(a) << " vs " << String(b);
      if (row.fast) {
        int fast = 7;
        ASSERT_TRUE(detail::CompareAsciiAlnum(a, b, fast));
        ASSERT_EQ(Sign(fast), icu) << String(a) << " vs " << String(b);
      }
    }
  }
}

// Which texts count as letters and digits: every code unit, at every
// position of a word of four and of the tail after it.
TEST(CollationFastPathTest, OnlyAsciiLettersAndDigitsTakeTheFastPath) {
  const auto expected = [](char16_t u) {
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
  };
  for (std::size_t at = 0; at < 6; ++at) {
    std::u16string text(6, u'k');
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
      text[at] = static_cast<char16_t>(u);
      ASSERT_EQ(detail::IsAsciiAlnum(text), expected(static_cast<char16_t>(u)))
          << "unit " << u << " at " << at;
    }
  }
  EXPECT_TRUE(detail::IsAsciiAlnum(u""));
  // Refused texts keep ICU's meaning: the soft hyphen is ignorable, the
  // accent is canonically equivalent to its decomposition.
  const auto& root = detail::Collation::ForLocale("");
  int order = 7;
  EXPECT_FALSE(detail::CompareAsciiAlnum(u"a\u00ADb", u"ab", order));
  EXPECT_FALSE(detail::CompareAsciiAlnum(u"ab", u"a-b", order));
  EXPECT_EQ(order, 7);
  EXPECT_EQ(root.Compare(u"a\u00ADb", u"ab"), 0);
  EXPECT_EQ(root.Compare(u"\u00E9", u"e\u0301"), 0);
  EXPECT_GT(root.Compare(u"ab", u"a-b"), 0);  // punctuation sorts before letters
}

}  // namespace
}  // namespace Korvane
