// How the test programs print the library's value types in failure
// messages. Without these, GoogleTest prints such a value as its raw bytes,
// padding included, which valgrind rightly reports as a read of
// uninitialised memory (DateTime has four bytes of padding). Every test
// program gets this header through the compiler (-include, see
// tests/CMakeLists.txt), so no test has to remember it.
#ifndef KORVANE_TESTS_SUPPORT_PRINTERS_H_
#define KORVANE_TESTS_SUPPORT_PRINTERS_H_

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <ostream>

#include "Korvane/IpAddress.h"
#include "Korvane/LogRecord.h"
#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/Delegate.h"
#include "Korvane/runtime/SortedList.h"
#include "Korvane/runtime/String.h"

inline void PrintTo(const in_addr& a, std::ostream* out) {
  char text[INET_ADDRSTRLEN] = {};
  *out << inet_ntop(AF_INET, &a, text, sizeof text);
}

inline void PrintTo(const sockaddr_in& r, std::ostream* out) {
  *out << "{family " << r.sin_family << ", ";
  PrintTo(r.sin_addr, out);
  *out << ':' << ntohs(r.sin_port) << ", zero";
  for (const unsigned char b : r.sin_zero) *out << ' ' << static_cast<unsigned>(b);
  *out << '}';
}

inline void PrintTo(const cIpAddress& ip, std::ostream* out) { PrintTo(*ip.address(), out); }

namespace Korvane {

inline void PrintTo(const DateTime& t, std::ostream* out) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", t.Year(), t.Month(),
                t.Day(), t.Hour(), t.Minute(), t.Second(), t.Millisecond());
  *out << text << " (" << t.Time().time_since_epoch().count() << " ms)";
}

template <class Signature>
void PrintTo(const Delegate<Signature>& d, std::ostream* out) {
  *out << (d.IsNull() ? "(absent callback)" : "(callback)");
}

// The log callback derives from Delegate; GoogleTest's own template would
// match it better than the one above.
inline void PrintTo(const eventHandlerLog& d, std::ostream* out) {
  PrintTo(static_cast<const eventHandlerLog::Delegate&>(d), out);
}

inline void PrintTo(const SortedListEntry& e, std::ostream* out) {
  *out << '{' << e.key << " -> " << e.value.get() << '}';
}

}  // namespace Korvane

#endif  // KORVANE_TESTS_SUPPORT_PRINTERS_H_
