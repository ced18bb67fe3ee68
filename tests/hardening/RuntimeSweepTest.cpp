// The sweep through the runtime layer and the codec: text operations,
// integer parsing, trace and lookup setters, codec conversions and growth.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "Korvane/Codec.h"
#include "Korvane/IpAddress.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/SortedList.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"
#include "Sweep.h"

namespace Korvane {
namespace {

using testing::Sweep;
using testing::SweepCase;

// A text result kept by a value-returning operation.
struct TextResult {
  String text;
};

std::string Show(const String& s) { return s.IsNull() ? "(absent)" : s.ToUtf8(); }

SweepCase<TextResult> TextCase(std::function<String()> make_text) {
  return {[] { return std::make_unique<TextResult>(); },
          [make_text](TextResult& r) { r.text = make_text(); },
          [](TextResult& r) { return Show(r.text); }};
}

TEST(AllocationSweep, StringOperations) {
  const String base(u"  \u00E9t\u00E9 host.test  ");
  const std::string long_utf8(3000, 'x');
  const std::pair<const char*, std::function<String()>> cases[] = {
      {"Concat", [&] { return String::Concat(base, u"-", base, u"!"); }},
      {"Copy", [&] { return String::Copy(base); }},
      {"Substring", [&] { return base.Substring(2, 5); }},
      {"Trim", [&] { return base.Trim(); }},
      {"FromNative", [] { return String::FromNative("caf\xC3\xA9 \xFF long enough text"); }},
      {"FromUtf8 long", [&] { return String::FromUtf8(long_utf8); }},
      {"literal", [] { return String(u"a literal"); }},
      {"Int32::ToString", [] { return Int32::ToString(-2147483647 - 1); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    Sweep(TextCase(make));
  }
}

TEST(AllocationSweep, StringToUtf8) {
  struct Out {
    std::string text;
  };
  Sweep(SweepCase<Out>{[] { return std::make_unique<Out>(); },
                       [](Out& o) { o.text = String(u"caf\u00E9 \xD800 x").ToUtf8(); },
                       [](Out& o) { return o.text; }});
}

TEST(AllocationSweep, Int32Parse) {
  struct Parsed {
    int value = 0;
  };
  // Good text, and text whose normal outcome is an error: making the error
  // must not raise a different one.
  for (const char16_t* text : {u" +2147483647 ", u"0x10", u"99999999999", u"host.test:abc"}) {
    SCOPED_TRACE(String(text).ToUtf8());
    Sweep(SweepCase<Parsed>{[] { return std::make_unique<Parsed>(); },
                            [text](Parsed& p) { p.value = Int32::Parse(String(text)); },
                            [](Parsed& p) { return std::to_string(p.value); }});
  }
}

// The codec with its buffers in view.
class OpenCodec : public ASCIICodec {
 public:
  [[nodiscard]] std::string Buffers() const {
    return std::to_string(char_size) + ":" + std::string(p_char);
  }
  String last;
};

TEST(AllocationSweep, CodecConstruction) {
  struct Holder {
    std::optional<ASCIICodec> codec;
  };
  Sweep(SweepCase<Holder>{[] { return std::make_unique<Holder>(); },
                          [](Holder& h) { h.codec.emplace(); },
                          [](Holder& h) { return std::string(h.codec ? "made" : "none"); }});
}

TEST(AllocationSweep, CodecConversionsAndGrowth) {
  const String long_text(std::u16string(600, u'\u00E9'));
  const std::string long_native(900, 'n');
  auto fresh = [] {
    auto codec = std::make_unique<OpenCodec>();
    (void)codec->unicode2ascii(u"before");  // p_char holds a known text
    return codec;
  };
  auto use = [](OpenCodec& c) { EXPECT_STREQ(c.unicode2ascii(u"after"), "after"); };
  {
    SCOPED_TRACE("unicode2ascii within the capacity");
    Sweep(SweepCase<OpenCodec>{fresh, [](OpenCodec& c) { (void)c.unicode2ascii(u"short"); },
                               [](OpenCodec& c) { return c.Buffers(); }, use});
  }
  {
    SCOPED_TRACE("unicode2ascii growing");
    Sweep(SweepCase<OpenCodec>{fresh, [&](OpenCodec& c) { (void)c.unicode2ascii(long_text); },
                               [](OpenCodec& c) { return c.Buffers(); }, use});
  }
  {
    // A failure to make the text leaves the growth (the contract says so);
    // the result is kept in `last` so a lost one shows.
    SCOPED_TRACE("ascii2unicode growing");
    SweepCase<OpenCodec> growing{
        fresh, [&](OpenCodec& c) { c.last = c.ascii2unicode(long_native.c_str()); },
        [](OpenCodec& c) { return std::to_string(c.last.IsNull() ? -1 : c.last.Length()); }, use};
    growing.completed_state_may_raise = true;
    Sweep(growing);
  }
}

// Which function is installed shows by use: a trace line or a lookup
// reaches the new one ('n') or the old one ('o').
struct Answered {
  char by = '?';
};
Answered* g_answered = nullptr;

template <class Install, class Probe>
SweepCase<Answered> SetterCase(Install install_old, Install install_new, Probe probe) {
  return {[install_old] {
            auto a = std::make_unique<Answered>();
            g_answered = a.get();
            install_old();
            return a;
          },
          // The new function is made before the refusals start (moving it
          // in allocates nothing); installing it is what is swept.
          [install_new](Answered&) { install_new(); },
          [probe](Answered& a) {
            a.by = '?';
            probe();
            return std::string(1, a.by);
          }};
}

TEST(AllocationSweep, TraceSetListener) {
  auto install_old = [] { Trace::SetListener([](const String&) { g_answered->by = 'o'; }); };
  auto install_new = [] {
    Trace::Listener listener = [](const String&) { g_answered->by = 'n'; };
    (void)Trace::SetListener(std::move(listener));
  };
  Sweep(SetterCase(std::function<void()>(install_old), std::function<void()>(install_new),
                   [] { Trace::WriteLine(u"probe"); }));
  Trace::SetListener({});
}

TEST(AllocationSweep, SetHostLookup) {
  auto install_old = [] {
    SetHostLookup([](const char*) -> std::optional<in_addr> {
      g_answered->by = 'o';
      return std::nullopt;
    });
  };
  auto install_new = [] {
    HostLookup lookup = [](const char*) -> std::optional<in_addr> {
      g_answered->by = 'n';
      return std::nullopt;
    };
    (void)SetHostLookup(std::move(lookup));
  };
  Sweep(SetterCase(std::function<void()>(install_old), std::function<void()>(install_new), [] {
    sockaddr_in record{};
    (void)cIpAddress::address("probe.test", 0, &record);
  }));
  SetHostLookup({});
}

}  // namespace
}  // namespace Korvane
