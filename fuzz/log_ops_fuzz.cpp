// The log writer under random sequences of operations, against a model.
//
// Operations: writes in every form (text, literal, native text over 1024
// bytes and ill-formed UTF-8 included, writeString, absent native text),
// mask, owner and time-display changes, owners whose text form raises, and
// subscriber changes from outside. Subscribers come from a small pool; each
// one records its call and then does one thing: nothing, raise (a library
// error, a std::exception, or something else), write again (nested, to a
// bounded depth), or add or remove a subscriber of the pool (itself too).
// The model predicts every return value, the exact sequence of deliveries
// (which subscriber got which text and code, time prefix checked for its
// shape) and the exact trace lines.
#include <unicode/ustring.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "IcuReference.h"
#include "Korvane/Log.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"

namespace {

using Korvane::String;

constexpr std::size_t kPool = 4;
constexpr int kMaxDepth = 2;
constexpr char16_t kHandlerPrefix[] = u"EXCEPTION in external cLog event handler";

enum class Action { kRecord, kRaiseLibrary, kRaiseStd, kRaiseOther, kNested, kAdd, kRemove };

struct Delivery {
  std::size_t subscriber;
  bool with_time;        // a 24-character time prefix stands after `owner`
  std::u16string owner;  // owner prefix, " - " included
  std::u16string message;
  std::int32_t code;
  bool operator==(const Delivery&) const = default;
};

// What both sides record, in order.
struct Trail {
  std::vector<Delivery> deliveries;
  std::vector<std::int32_t> returns;
  std::vector<std::u16string> traces;
  bool operator==(const Trail&) const = default;
};

Trail g_real;
Korvane::cLog* g_writer = nullptr;
int g_depth = 0;

// Subscribers that add subscribers or write again could make the list and
// the dispatch grow without end; each input gets this many of each, spent
// in delivery order by the writer and by the model alike.
constexpr int kAddBudget = 8;
constexpr int kNestedBudget = 16;
int g_adds_left = 0;
int g_nested_left = 0;

class Subscriber;
std::shared_ptr<Subscriber> g_pool[kPool];

class Subscriber : public Korvane::Object {
 public:
  Subscriber(std::size_t id, Action action, std::size_t target)
      : id_(id), action_(action), target_(target) {}

  [[nodiscard]] Korvane::eventHandlerLog Handler() {
    return Korvane::eventHandlerLog(std::static_pointer_cast<Subscriber>(shared_from_this()),
                                    &Subscriber::OnLog);
  }

  void OnLog(const std::shared_ptr<Korvane::Object>&,
             const std::shared_ptr<Korvane::eventArgsLog>& e) {
    // The whole line is kept; Matches splits it as the model describes.
    g_real.deliveries.push_back(
        Delivery{id_, false, {}, std::u16string(e->get_message().View()), e->get_code()});
    switch (action_) {
      case Action::kRecord:
        break;
      case Action::kRaiseLibrary:
        throw Korvane::FormatException(u"subscriber raised");
      case Action::kRaiseStd:
        throw std::runtime_error("subscriber raised");
      case Action::kRaiseOther:
        throw 7;
      case Action::kNested:
        if (g_depth < kMaxDepth && g_nested_left > 0) {
          --g_nested_left;
          ++g_depth;
          g_real.returns.push_back(g_writer->write(~0u, 100 + static_cast<int>(id_), u"nested"));
          --g_depth;
        }
        break;
      case Action::kAdd:
        if (g_adds_left > 0) {
          --g_adds_left;
          g_writer->add__event_log(g_pool[target_]->Handler());
        }
        break;
      case Action::kRemove:
        g_writer->remove__event_log(g_pool[target_]->Handler());
        break;
    }
  }

  [[nodiscard]] Action action() const { return action_; }
  [[nodiscard]] std::size_t target() const { return target_; }

 private:
  std::size_t id_;
  Action action_;
  std::size_t target_;
};

class NamedOwner : public Korvane::Object {
 public:
  explicit NamedOwner(String name) : name_(std::move(name)) {}
  [[nodiscard]] String ToString() const override { return name_; }

 private:
  String name_;
};

class ThrowingOwner : public Korvane::Object {
 public:
  [[nodiscard]] String ToString() const override {
    throw Korvane::FormatException(u"owner has no name");
  }
};

std::u16string TraceLine(std::u16string_view message, std::u16string_view stack) {
  std::u16string line(kHandlerPrefix);
  line += u" :";
  line += message;
  line += u' ';
  line += stack;
  return line;
}

using fuzz::IcuUtf16;

// The model of one writer.
class Model {
 public:
  enum class Owner { kNone, kNamed, kThrowing };

  std::uint32_t mask = 0;
  bool with_time = true;
  Owner owner = Owner::kNone;
  String owner_name;
  std::vector<std::size_t> list;
  Trail trail;
  std::u16string library_stack;  // the stack trace text of a library error

  // A text-form write of `message`; returns what the writer must.
  std::int32_t Write(std::uint32_t flags, std::int32_t code, std::u16string_view message,
                     std::size_t counted) {
    if ((flags & mask) == 0) return 0;
    Compose(code, message);
    return static_cast<std::int32_t>(counted + (with_time ? 24 : 0));
  }
  // A native write: the count excludes the time prefix.
  std::int32_t WriteNative(std::uint32_t flags, std::int32_t code, std::string_view native) {
    if ((flags & mask) == 0) return 0;
    Compose(code, IcuUtf16(native));
    return static_cast<std::int32_t>(native.size());
  }

  void Add(std::size_t id) { list.push_back(id); }
  void Remove(std::size_t id) {
    for (std::size_t i = list.size(); i-- > 0;) {
      if (list[i] == id) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

 private:
  void Compose(std::int32_t code, std::u16string_view message) {
    std::u16string prefix;
    if (owner == Owner::kThrowing) {
      trail.traces.push_back(TraceLine(u"owner has no name", library_stack));
      return;
    }
    if (owner == Owner::kNamed) {
      if (!owner_name.IsNull()) prefix = owner_name.View();
      prefix += u" - ";
    }
    Dispatch(Delivery{0, with_time, prefix, std::u16string(message), code});
  }

  void Dispatch(const Delivery& line) {
    const std::vector<std::size_t> walked = list;  // the list as the dispatch began
    for (const std::size_t id : walked) {
      Delivery d = line;
      d.subscriber = id;
      trail.deliveries.push_back(d);
      const Subscriber& s = *g_pool[id];
      switch (s.action()) {
        case Action::kRecord:
          break;
        case Action::kRaiseLibrary:
          trail.traces.push_back(TraceLine(u"subscriber raised", library_stack));
          return;
        case Action::kRaiseStd:
          trail.traces.push_back(TraceLine(u"subscriber raised", u""));
          return;
        case Action::kRaiseOther:
          trail.traces.emplace_back(kHandlerPrefix);
          return;
        case Action::kNested:
          if (depth_ < kMaxDepth && nested_left_ > 0) {
            --nested_left_;
            ++depth_;
            trail.returns.push_back(Write(~0u, 100 + static_cast<int>(id), u"nested", 6));
            --depth_;
          }
          break;
        case Action::kAdd:
          if (adds_left_ > 0) {
            --adds_left_;
            Add(s.target());
          }
          break;
        case Action::kRemove:
          Remove(s.target());
          break;
      }
    }
  }

  int depth_ = 0;
  int adds_left_ = kAddBudget;
  int nested_left_ = kNestedBudget;
};

bool IsTimePrefix(std::u16string_view p) {
  static constexpr char16_t kShape[] = u"dddd/dd/dd dd:dd:dd ddd ";
  if (p.size() != 24) return false;
  for (std::size_t i = 0; i < 24; ++i) {
    const bool digit = p[i] >= u'0' && p[i] <= u'9';
    if (kShape[i] == u'd' ? !digit : p[i] != kShape[i]) return false;
  }
  return true;
}

// A real delivery matches the model's when it is owner + (time) + message.
bool Matches(const Delivery& real, const Delivery& expected) {
  if (real.subscriber != expected.subscriber || real.code != expected.code) return false;
  std::u16string_view line = real.message;
  if (line.substr(0, expected.owner.size()) != expected.owner) return false;
  line.remove_prefix(expected.owner.size());
  if (expected.with_time) {
    if (!IsTimePrefix(line.substr(0, 24))) return false;
    line.remove_prefix(24);
  }
  return line == expected.message;
}

void Compare(const Model& model) {
  const Trail& expected = model.trail;
  if (g_real.returns != expected.returns || g_real.traces != expected.traces) std::abort();
  if (g_real.deliveries.size() != expected.deliveries.size()) std::abort();
  for (std::size_t i = 0; i < expected.deliveries.size(); ++i) {
    if (!Matches(g_real.deliveries[i], expected.deliveries[i])) std::abort();
  }
}

using fuzz::Input;

std::uint32_t Flags(std::uint8_t b) {
  if (b == 0xFF) return ~0u;
  if (b == 0xFE) return 0;
  return 1u << (b % 8);
}

// Native text without zero bytes; with the top bit of `form` set, repeated
// past the 1024-byte stack line.
std::string Native(Input& in) {
  const std::uint8_t form = in.Byte();
  std::string text(in.Bytes(64));
  for (char& c : text) {
    if (c == '\0') c = '0';
  }
  if ((form & 0x80) != 0 && !text.empty()) {
    const std::string unit = text;
    while (text.size() <= 1100) text += unit;
  }
  return text;
}

String Text(Input& in) {
  const std::uint8_t form = in.Byte();
  if (form % 8 == 0) return String();
  const std::string_view bytes = in.Bytes(48);
  if ((form & 1) == 0) return String::FromUtf8(bytes);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                     (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
  }
  return String(std::u16string_view(units));
}

void Step(Korvane::cLog& log, Model& model, Input& in) {
  const std::uint8_t op = in.Byte();
  const std::uint32_t flags = Flags(in.Byte());
  const auto code = static_cast<std::int32_t>(in.Byte());
  switch (op % 15) {
    case 0: {
      const String text = Text(in);
      const std::u16string_view view = text.IsNull() ? std::u16string_view() : text.View();
      g_real.returns.push_back(log.write(flags, code, text));
      model.trail.returns.push_back(model.Write(flags, code, view, view.size()));
      break;
    }
    case 1: {
      const String text = Text(in);
      const std::u16string_view view = text.IsNull() ? std::u16string_view() : text.View();
      g_real.returns.push_back(log.write(flags, text));
      model.trail.returns.push_back(model.Write(flags, 0, view, view.size()));
      break;
    }
    case 2:
      g_real.returns.push_back(log.write(flags, code, u"literal\0tail"));
      model.trail.returns.push_back(model.Write(flags, code, u"literal", 7));
      break;
    case 3: {
      const std::string native = Native(in);
      g_real.returns.push_back(log.write(flags, code, native.c_str()));
      model.trail.returns.push_back(model.WriteNative(flags, code, native));
      break;
    }
    case 4:
      g_real.returns.push_back(log.write(flags, code, static_cast<const char*>(nullptr)));
      model.trail.returns.push_back(-1);
      break;
    case 5: {
      const std::string native = Native(in);
      g_real.returns.push_back(log.writeString(flags, code, native.c_str()));
      const std::u16string text = IcuUtf16(native);
      model.trail.returns.push_back(model.Write(flags, code, text, text.size()));
      break;
    }
    case 6: {
      bool raised = false;
      try {
        (void)log.writeString(flags, nullptr);
      } catch (const Korvane::NullReferenceException&) {
        raised = true;
      }
      if (!raised) std::abort();
      break;
    }
    case 7:
      log.set_mask(in.Word());
      model.mask = log.get_mask();
      break;
    case 8:
      log.set_flag(flags);
      model.mask |= flags;
      break;
    case 9:
      log.clear_flag(flags);
      model.mask &= ~flags;
      break;
    case 10:
      log.set_display_time((code & 1) != 0);
      model.with_time = (code & 1) != 0;
      break;
    case 11:
      if (code % 3 == 0) {
        log.set_owner(nullptr);
        model.owner = Model::Owner::kNone;
      } else if (code % 3 == 1) {
        model.owner_name = Text(in);
        log.set_owner(std::make_shared<NamedOwner>(model.owner_name));
        model.owner = Model::Owner::kNamed;
      } else {
        log.set_owner(std::make_shared<ThrowingOwner>());
        model.owner = Model::Owner::kThrowing;
      }
      break;
    case 12:
      log.add__event_log(g_pool[static_cast<std::size_t>(code) % kPool]->Handler());
      model.Add(static_cast<std::size_t>(code) % kPool);
      break;
    case 13:
      log.remove__event_log(g_pool[static_cast<std::size_t>(code) % kPool]->Handler());
      model.Remove(static_cast<std::size_t>(code) % kPool);
      break;
    default:
      // An absent callback changes nothing either way.
      log.add__event_log(Korvane::eventHandlerLog());
      log.remove__event_log(Korvane::eventHandlerLog());
      break;
  }
  if (log.get_mask() != model.mask || log.get_display_time() != model.with_time) std::abort();
  if (log.isset_flag(flags) != ((model.mask & flags) != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  Input in(data, size);
  g_real = Trail{};
  g_depth = 0;
  g_adds_left = kAddBudget;
  g_nested_left = kNestedBudget;
  for (std::size_t id = 0; id < kPool; ++id) {
    const std::uint8_t b = in.Byte();
    g_pool[id] = std::make_shared<Subscriber>(id, static_cast<Action>(b % 7), (b >> 3) % kPool);
  }
  Model model;
  model.library_stack = Korvane::FormatException(u"x").StackTrace().View();
  model.mask = in.Word();
  model.with_time = (in.Byte() & 1) != 0;
  auto log = std::make_shared<Korvane::cLog>(model.mask, model.with_time);
  g_writer = log.get();

  const Korvane::Trace::Listener previous = Korvane::Trace::SetListener(
      [](const String& line) { g_real.traces.emplace_back(line.View()); });
  for (int steps = 0; steps < 32 && !in.Empty(); ++steps) Step(*log, model, in);
  Korvane::Trace::SetListener(previous);
  Compare(model);

  // The pool refers to the writer only by raw pointer; let both go.
  g_writer = nullptr;
  log.reset();
  for (auto& s : g_pool) s.reset();
  return 0;
}
