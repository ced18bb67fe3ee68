#include "Korvane/runtime/String.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Korvane/runtime/Exception.h"
#include "Sanitizers.h"

namespace Korvane {
namespace {

TEST(StringTest, AbsentIsNotEmpty) {
  const String absent;
  const String empty(u"");
  EXPECT_TRUE(absent.IsNull());
  EXPECT_TRUE(String(nullptr).IsNull());
  EXPECT_TRUE(String(static_cast<const char16_t*>(nullptr)).IsNull());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(absent, String());
  EXPECT_EQ(empty, String(std::u16string_view()));
  EXPECT_EQ(empty.Length(), 0);
}

TEST(StringTest, OperationsOnAbsentTextRaiseNullReference) {
  const String absent;
  EXPECT_THROW((void)absent.Length(), NullReferenceException);
  EXPECT_THROW((void)absent.View(), NullReferenceException);
  EXPECT_THROW((void)absent.IndexOf(u'a'), NullReferenceException);
  EXPECT_THROW((void)absent.Substring(0), NullReferenceException);
  EXPECT_THROW((void)absent.Trim(), NullReferenceException);
  EXPECT_THROW((void)absent[0], NullReferenceException);
  EXPECT_EQ(absent.ToUtf8(), "");
}

TEST(StringTest, KeepsEmbeddedZeroUnits) {
  const String s(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(s.Length(), 3);
  EXPECT_EQ(s[1], u'\0');
  EXPECT_EQ(s.Data()[3], u'\0');  // always zero-terminated
  EXPECT_NE(s, String(u"a"));
}

TEST(StringTest, CopiesShareAndOutliveTheOriginal) {
  String copy;
  {
    const String original(u"shared text");
    copy = original;
    EXPECT_EQ(copy.Data(), original.Data());
  }
  EXPECT_EQ(copy, String(u"shared text"));
  String moved = std::move(copy);
  EXPECT_TRUE(copy.IsNull());  // NOLINT(bugprone-use-after-move): moved-from is absent
  EXPECT_EQ(moved, String(u"shared text"));
  String& alias = moved;
  moved = alias;  // self-assignment keeps the text
  EXPECT_EQ(moved, String(u"shared text"));
}

// Copies of one text read and let go on several threads: whichever goes
// last frees the block, after every other holder's reads (the sanitizer
// builds see a read of freed memory or a race with the free otherwise).
TEST(StringTest, CopiesLetGoOnOtherThreadsFreeTheTextOnceAfterTheirReads) {
  const std::u16string expected(40, u'q');
  for (int round = 0; round < 200; ++round) {
    String text(expected);
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
      threads.emplace_back([copy = text, &mismatches, &expected, t]() mutable {
        if (copy.View() != expected) ++mismatches[t];
        copy = String();
      });
    }
    if (round % 2 == 0) text = String();  // the main thread's copy goes first or last
    for (std::thread& thread : threads) thread.join();
    for (const int mismatch : mismatches) EXPECT_EQ(mismatch, 0);
  }
}

// Move assignment takes the source's text, leaves the source absent and lets
// go of what the target held (a leak or a double release shows under the
// sanitizers); moving a text onto itself keeps it.
TEST(StringTest, MoveAssignmentTakesTheTextAndLetsGoOfTheOld) {
  struct Row {
    String target;
    String source;
  };
  const String shared(u"held elsewhere too");
  Row rows[] = {
      {String(u"old text"), String(u"new text")},
      {String(u"old text"), String()},
      {String(), String(u"new text")},
      {String(u""), String(u"new text")},
      {String(u"new text"), String(u"")},
      {shared, String(u"new text")},
      {String(u"old text"), shared},
  };
  for (Row& row : rows) {
    const String want = row.source;
    row.target = std::move(row.source);
    EXPECT_EQ(row.target, want);
    EXPECT_TRUE(row.source.IsNull());  // NOLINT(bugprone-use-after-move): moved-from is absent
  }
  EXPECT_EQ(shared, String(u"held elsewhere too"));
  String self(u"kept");
  String& alias = self;
  self = std::move(alias);
  EXPECT_EQ(self, String(u"kept"));
}

TEST(StringTest, ConcatCountsAbsentPartsAsEmpty) {
  const String a(u"ab"), b(u"c"), none;
  struct Row {
    String got;
    std::u16string_view want;
  };
  const Row rows[] = {
      {String::Concat(a, b), u"abc"},
      {String::Concat(none, b), u"c"},
      {String::Concat(a, none), u"ab"},
      {String::Concat(none, none), u""},
      {String::Concat(a, none, b), u"abc"},
      {String::Concat(b, a, b, a), u"cabcab"},
      {String::Concat(none, none, none, none), u""},
  };
  for (const Row& row : rows) {
    ASSERT_FALSE(row.got.IsNull());
    EXPECT_EQ(row.got.View(), row.want);
  }
}

TEST(StringTest, CopyRaisesArgumentNullForAbsentText) {
  EXPECT_EQ(String::Copy(String(u"x")), String(u"x"));
  EXPECT_EQ(String::Copy(String(u"")), String(u""));
  EXPECT_THROW((void)String::Copy(String()), ArgumentNullException);
}

TEST(StringTest, IndexOfFindsTheFirstPosition) {
  const String s(u"host:port:more");
  EXPECT_EQ(s.IndexOf(u':'), 4);
  EXPECT_EQ(s.IndexOf(u'h'), 0);
  EXPECT_EQ(s.IndexOf(u'e'), 13);
  EXPECT_EQ(s.IndexOf(u'#'), -1);
  EXPECT_EQ(String(u"").IndexOf(u':'), -1);
}

TEST(StringTest, SubstringChecksItsRange) {
  const String s(u"abcdef");
  EXPECT_EQ(s.Substring(0).View(), u"abcdef");
  EXPECT_EQ(s.Substring(2).View(), u"cdef");
  EXPECT_EQ(s.Substring(6).View(), u"");  // the end itself is a valid start
  EXPECT_EQ(s.Substring(1, 3).View(), u"bcd");
  EXPECT_EQ(s.Substring(6, 0).View(), u"");
  EXPECT_THROW((void)s.Substring(7), ArgumentException);
  EXPECT_THROW((void)s.Substring(-1), ArgumentException);
  EXPECT_THROW((void)s.Substring(2, 5), ArgumentException);
  EXPECT_THROW((void)s.Substring(0, -1), ArgumentException);
  EXPECT_THROW((void)s.Substring(1, 0x7FFFFFFF), ArgumentException);  // no overflow
  EXPECT_THROW((void)s.Substring(-2147483647 - 1), ArgumentException);
  EXPECT_THROW((void)s.Substring(2147483647), ArgumentException);
  EXPECT_THROW((void)s.Substring(-2147483647 - 1, 1), ArgumentException);
}

TEST(StringTest, TrimStripsUnicodeWhiteSpaceAtBothEnds) {
  struct Row {
    std::u16string_view in, out;
  };
  const Row rows[] = {
      {u"  abc  ", u"abc"},
      {u"\t\n\v\f\rabc\r\n", u"abc"},
      {u"a b", u"a b"},  // inner blanks stay
      {u"   ", u""},     // all blank
      {u"", u""},
      {u"\u00A0\u3000x\u2028\u0085", u"x"},  // no-break, ideographic, line separators
      {u"\u200Bx", u"\u200Bx"},              // zero width space is not white space
      {u"\u1680x\u1680", u"x"},              // ogham space mark
      {u"\u2000\u2001\u2002x\u2003\u2004", u"x"},
      {u"\u2005\u2006x\u2007\u2008", u"x"},
      {u"\u2009x\u200A", u"x"},  // the last of the range U+2000..U+200A
      {u"\u202Fx\u205F", u"x"},  // narrow no-break, medium mathematical space
      {u"\u2029x\u2029", u"x"},  // paragraph separator
      // Neighbours of the white space ranges that are not white space.
      {u"\u1FFFx\u1FFF", u"\u1FFFx\u1FFF"},
      {u"\u180Ex\u180E", u"\u180Ex\u180E"},  // Mongolian vowel separator: no longer
      {u"\u2027x\u202A", u"\u2027x\u202A"},
      {u"\u202Ex\u2030", u"\u202Ex\u2030"},
      {u"\u205Ex\u2060", u"\u205Ex\u2060"},  // U+2060 word joiner
      {u"\u2FFFx\u3001", u"\u2FFFx\u3001"},
      {u"\uFEFFx\uFEFF", u"\uFEFFx\uFEFF"},  // byte order mark
      {u"\u0084x\u0086", u"\u0084x\u0086"},
      {u"\u009Fx\u00A1", u"\u009Fx\u00A1"},
      {u"\u0008x\u000E", u"\u0008x\u000E"},
      {u"\u001Fx\u0021", u"\u001Fx\u0021"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(String(row.in).Trim().View(), row.out) << String(row.in);
  }
}

TEST(StringTest, NativeTextIsUtf8AndAbsentGivesEmpty) {
  EXPECT_EQ(String::FromNative(nullptr), String(u""));
  EXPECT_EQ(String::FromNative(""), String(u""));
  EXPECT_EQ(String::FromNative("10.1.2.3"), String(u"10.1.2.3"));
  EXPECT_EQ(String::FromNative("caf\xC3\xA9"), String(u"caf\u00E9"));
  EXPECT_EQ(String::FromNative("\xF0\x9F\x98\x80"), String(u"\U0001F600"));
  EXPECT_EQ(String::FromNative("a\xFF"), String(u"a\uFFFD"));
}

TEST(StringTest, Utf8FormReplacesUnpairedSurrogates) {
  EXPECT_EQ(String(u"caf\u00E9").ToUtf8(), "caf\xC3\xA9");
  EXPECT_EQ(String(u"\U0001F600").ToUtf8(), "\xF0\x9F\x98\x80");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00, 0};
  EXPECT_EQ(String(lone).ToUtf8(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  std::ostringstream out;
  out << String(u"x") << ' ' << String();
  EXPECT_EQ(out.str(), "x (null)");
}

TEST(StringTest, BuildWritesInPlace) {
  const String s = String::Build(3, [](char16_t* p) {
    p[0] = u'x';
    p[1] = u'y';
    p[2] = u'z';
  });
  EXPECT_EQ(s, String(u"xyz"));
  EXPECT_EQ(s.Data()[3], u'\0');
  EXPECT_EQ(String::Build(0, [](char16_t*) {}), String(u""));
  EXPECT_THROW((void)String::Build(-1, [](char16_t*) {}), ArgumentException);
}

// An in-place text lives in its owner's room; String frees nothing of it and
// calls `last` once, when the last String sharing it goes, whichever that
// is. ReleaseIfSole drops the owner's String without `last` only when no
// other String shares the text.
TEST(StringTest, InPlaceTextCallsLastWhenItsLastCopyGoes) {
  static int last_calls = 0;
  const String::InPlaceLast last = [](void*) noexcept { ++last_calls; };
  struct Case {
    const char* what;
    int copies;          // copies made before the owner lets go
    bool owner_first;    // the owner's String goes before the copies
    bool if_sole;        // the owner lets go with ReleaseIfSole (else as any String)
    bool released_sole;  // what ReleaseIfSole returns
    int expected_calls;  // calls of `last` once all are gone
  };
  const Case cases[] = {
      {"no copy, the owner drops it with ReleaseIfSole", 0, true, true, true, 0},
      {"no copy, the owner's String let go of as any", 0, true, false, false, 1},
      {"a copy outlives the owner's", 1, true, true, false, 1},
      {"copies go before the owner's", 2, false, true, true, 0},
      {"copies go before the owner's, let go of as any", 2, false, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    last_calls = 0;
    alignas(std::max_align_t) unsigned char room[String::InPlaceBytes(8)];
    String owned = String::BuildInPlace(room, 8, last, [](char16_t* out) {
      std::u16string_view(u"abc").copy(out, 3);
      return std::size_t{3};
    });
    EXPECT_EQ(owned, String(u"abc"));
    EXPECT_EQ(owned.Data()[3], u'\0');
    std::vector<String> copies(static_cast<std::size_t>(c.copies), owned);
    const auto owner_lets_go = [&] {
      if (c.if_sole) {
        EXPECT_EQ(owned.ReleaseIfSole(), c.released_sole);
        EXPECT_EQ(owned.IsNull(), c.released_sole);
      }
      owned = String();
    };
    if (c.owner_first) {
      owner_lets_go();
      EXPECT_EQ(last_calls, c.copies == 0 ? c.expected_calls : 0);
      for (const String& copy : copies) EXPECT_EQ(copy, String(u"abc"));
      copies.clear();
    } else {
      copies.clear();
      EXPECT_EQ(last_calls, 0);
      owner_lets_go();
    }
    EXPECT_EQ(last_calls, c.expected_calls);
  }
  String shared(u"heap text");
  const String other = shared;
  EXPECT_FALSE(shared.ReleaseIfSole()) << "not an in-place text";
  EXPECT_EQ(shared, other);
}

// A fill that raises leaves the room as it was given: no String was made,
// so `last` is not called (the owner's slot was never set up for it).
TEST(StringTest, InPlaceFillThatRaisesCallsNoLast) {
  static int last_calls = 0;
  last_calls = 0;
  const String::InPlaceLast last = [](void*) noexcept { ++last_calls; };
  alignas(std::max_align_t) unsigned char room[String::InPlaceBytes(8)];
  EXPECT_THROW(
      (void)String::BuildInPlace(
          room, 8, last, [](char16_t*) -> std::size_t { throw std::runtime_error("fill"); }),
      std::runtime_error);
  EXPECT_EQ(last_calls, 0);
}

// The kernel's count `name` in /proc/vmstat; -1 where there is none.
long VmStat(std::string_view name) {
  std::ifstream in("/proc/vmstat");
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  return -1;
}

// The fields of the mapping of /proc/self/smaps that holds `p` ("Name:"
// lines, without the mapping's own line); empty where none holds it.
std::string MappingAround(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream in("/proc/self/smaps");
  std::string fields;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' &&
        line.find(':') > line.find(' ')) {
      if (inside) break;
      inside = start <= address && address < end;
    } else if (inside) {
      fields += line + '\n';
    }
  }
  return fields;
}

// The kilobytes of huge pages in the fields of a mapping.
long HugeKilobytes(const std::string& fields) {
  const std::size_t at = fields.find("AnonHugePages:");
  return at == std::string::npos ? -1 : std::stol(fields.substr(at + 14));
}

// Whether the fields of a mapping say it was asked for huge pages.
bool AskedForHugePages(const std::string& fields) {
  const std::size_t at = fields.find("VmFlags:");
  if (at == std::string::npos) return false;
  const std::string flags = fields.substr(at, fields.find('\n', at) - at);
  return flags.find(" hg") != std::string::npos;
}

// The system's setting for transparent huge pages of 2 MiB: that size's own,
// unless it defers to the setting for all sizes (or the kernel has none).
std::string HugePageMode() {
  const std::string base = "/sys/kernel/mm/transparent_hugepage/";
  std::string mode;
  std::getline(std::ifstream(base + "hugepages-2048kB/enabled"), mode);
  if (mode.empty() || mode.find("[inherit]") != std::string::npos) {
    mode.clear();
    std::getline(std::ifstream(base + "enabled"), mode);
  }
  return mode;
}

// Whether this process may be given huge pages at all: a parent can have
// turned them off for it and its children (PR_SET_THP_DISABLE), which
// leaves the advice in place and no fault falling back.
bool HugePagesAllowedInThisProcess() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("THP_enabled:", 0) == 0) return std::stoi(line.substr(12)) != 0;
  }
  return true;
}

// A text of 34 MiB is written page by page; asked for huge pages, the kernel
// backs the block's whole 2 MiB stretches with them where it is set to. The
// advice goes with the text: once its last copy is let go of, no memory at
// its address keeps it, whatever the allocator does with that memory next.
TEST(StringTest, ALargeTextAsksForHugePagesForItsOwnMemoryOnly) {
#if !defined(__linux__) || !defined(__x86_64__)
  GTEST_SKIP() << "huge pages are asked for on x86-64 Linux only";
#else
  const std::string mode = HugePageMode();
  if (mode.find("[madvise]") == std::string::npos && mode.find("[always]") == std::string::npos) {
    GTEST_SKIP() << "transparent huge pages are off here (" << mode << ")";
  }
  constexpr std::int32_t kUnits = std::int32_t{17} << 20;
  const long fallbacks = VmStat("thp_fault_fallback");
  std::optional<String> text = String::Build(kUnits, [](char16_t* out) {
    for (std::int32_t i = 0; i < kUnits; ++i) out[i] = static_cast<char16_t>(u'a' + i % 26);
  });
  const char16_t* const middle = text->View().data() + kUnits / 2;
  const std::string fields = MappingAround(middle);
  EXPECT_EQ((*text)[kUnits - 1], static_cast<char16_t>(u'a' + (kUnits - 1) % 26));
  EXPECT_EQ(text->View().data()[kUnits], u'\0');
  if (VmStat("thp_fault_fallback") == fallbacks && HugePagesAllowedInThisProcess()) {
    EXPECT_GT(HugeKilobytes(fields), 0) << "no huge page backs the text's block:\n" << fields;
  }  // else the kernel found no free huge page meanwhile, or may give this
     // process none: the advice alone is checked
  EXPECT_TRUE(AskedForHugePages(fields)) << fields;
  // A copy made on another thread keeps the block after the first holder goes.
  std::optional<String> copy;
  std::thread([&] { copy = *text; }).join();
  text.reset();
  EXPECT_TRUE(AskedForHugePages(MappingAround(middle)));
  EXPECT_EQ((*copy)[kUnits / 2], static_cast<char16_t>(u'a' + (kUnits / 2) % 26));
  std::thread([&] { copy.reset(); }).join();
  const std::string after = MappingAround(middle);
  EXPECT_FALSE(AskedForHugePages(after)) << "the advice outlived the text:\n" << after;
#endif
}

// A large text's block is mapped by itself, not had from operator new: when
// the kernel has no room for it, that is still OutOfMemoryException, never a
// crash on the failed mapping nor std::bad_alloc. Left to a child process
// whose address space is capped a little above what it uses already.
TEST(StringDeathTest, ALargeTextTheKernelCannotMapRaisesOutOfMemory) {
#if !defined(__linux__) || defined(KORVANE_UNDER_SANITIZER)
  GTEST_SKIP() << "the address space is capped on Linux, without a sanitizer's shadow";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) std::_Exit(2);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) +
        (rlim_t{64} << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    constexpr std::int32_t kUnits = std::int32_t{64} << 20;  // 128 MiB
    try {
      const String text = String::Build(kUnits, [](char16_t* out) { out[0] = u'a'; });
      std::_Exit(text.Length() == kUnits ? 4 : 5);  // it fitted: the test shows nothing
    } catch (const OutOfMemoryException&) {
      std::_Exit(0);
    } catch (...) {
      std::_Exit(1);
    }
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
#endif
}

// Text longer than kMaxLength is refused as an argument out of range,
// before anything is read or allocated.
TEST(StringTest, TextTooLongRaisesArgumentException) {
  const char16_t unit = u'a';
  const std::u16string_view too_long(&unit, static_cast<std::size_t>(String::kMaxLength) + 1);
  EXPECT_THROW((void)String(too_long), ArgumentException);
  bool filled = false;
  EXPECT_THROW((void)String::Build(String::kMaxLength + 1, [&](char16_t*) { filled = true; }),
               ArgumentException);
  EXPECT_FALSE(filled);
}

}  // namespace
}  // namespace Korvane
