// DeadlineHostLookup: a host-name lookup that answers within a deadline and
// keeps its answers for a while, for a client that must not block on a slow
// or dead name server.
//
//   auto lookup = std::make_shared<Korvane::DeadlineHostLookup>();
//   Korvane::SetHostLookup([lookup](const char* host) { return (*lookup)(host); });
//   server->set_netAddress(u"db.example.net:5432");  // waits 2 s at most
//
// Asking. A name is first looked for in the cache. Otherwise it is asked on
// one of the lookup's own worker threads (at most `workers`, started when
// first needed) and the caller waits for the answer at most `deadline`,
// whether a worker is free yet or not. Callers asking for the same name at
// the same time share one request. A caller that runs out of time gets
// std::nullopt (the address is then unresolved, 255.255.255.255, as for a
// name that does not resolve), the name is kept as unresolved for
// `negative_lifetime`, and one trace line says that the name timed out. A
// request already being asked goes on: its late answer replaces that entry.
// A request no worker has taken yet when its last caller gives up is not
// asked at all. An error the system call raises reaches the callers of that
// request and is not kept.
//
// Text that is numeric IPv4 (as cIpAddress parses it) is answered at once,
// with no lookup and no cache entry; an absent or empty name gives
// std::nullopt, also without a lookup.
//
// The cache keeps an answer for `positive_lifetime`, and no answer (no such
// name, or the deadline passed) for `negative_lifetime`, measured on
// `clock`. It holds at most `capacity` names, dropping the one used least
// recently. Clear() empties it.
//
// Threads: every operation is safe from any number of threads at once.
// The system call and the clock are called on several threads at once, and
// never under the lookup's lock.
// The worker threads run with every signal blocked, so a signal reaches
// the program's own threads.
//
// Lifetime. The destructor must not run while a caller is inside operator()
// (holding the lookup by shared reference, as above, sees to that). It
// stops the workers and waits for them at most `shutdown_wait`; workers
// that are idle or finishing are joined. A worker still inside the system
// call then is the one thread of the library that is never joined: it is
// left to finish on its own, and from then on it touches only what it owns
// through its own references (its request, its own record and the system
// call), never the lookup, its cache or any object that exit destroys, and
// it writes no trace line; letting go of the system call may then run the
// call's destructor on that thread. When the process ends first, it ends with it. So neither the
// destructor nor the process's exit (the lookup installed with SetHostLookup
// is destroyed by exit) waits longer than `shutdown_wait` for a system call
// that hangs.
//
// Fork. A child of fork has none of the parent's workers. In the child, a
// lookup made before the fork asks the system call on the calling thread,
// without a deadline (the cache still serves); its destruction there waits
// for nothing and frees nothing of what the workers held in the parent.
// The lookup holds its own lock across fork(), so the program's threads and
// the workers may be inside it then: the child inherits it free.
#ifndef KORVANE_DEADLINEHOSTLOOKUP_H_
#define KORVANE_DEADLINEHOSTLOOKUP_H_

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "Korvane/Export.h"
#include "Korvane/IpAddress.h"

namespace Korvane {
namespace detail {
class DeadlineLookupCore;
}  // namespace detail

class KORVANE_API DeadlineHostLookup {
 public:
  // The lookup a worker runs, with HostLookup's contract; called on a
  // worker thread. The default is SystemHostLookup (getaddrinfo, IPv4).
  using SystemCall = std::function<std::optional<in_addr>(const char* host)>;
  // The cache's time. The default is std::chrono::steady_clock::now; the
  // wait for an answer always runs on the steady clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    std::chrono::milliseconds deadline{2000};
    std::chrono::milliseconds positive_lifetime{30000};
    std::chrono::milliseconds negative_lifetime{5000};
    std::size_t capacity = 1024;  // names; 0 keeps none
    std::size_t workers = 4;      // at least one is used
    std::chrono::milliseconds shutdown_wait{100};
    SystemCall call;  // empty: SystemHostLookup
    Clock clock;      // empty: std::chrono::steady_clock::now
  };

  // With the default options. Starts no thread. Raises OutOfMemoryException
  // when its state cannot be had.
  DeadlineHostLookup();
  explicit DeadlineHostLookup(Options options);
  ~DeadlineHostLookup();
  DeadlineHostLookup(const DeadlineHostLookup&) = delete;
  DeadlineHostLookup& operator=(const DeadlineHostLookup&) = delete;

  // The first IPv4 address of `host`, or std::nullopt for none or when the
  // deadline passed (see above). Raises what the system call raised for
  // this request, and OutOfMemoryException when the request or its worker
  // cannot be had (nothing is then kept).
  [[nodiscard]] std::optional<in_addr> operator()(const char* host);

  // Forgets every kept answer. Requests under way still fill the cache.
  void Clear();

 private:
  std::unique_ptr<detail::DeadlineLookupCore> core_;
};

}  // namespace Korvane

#endif  // KORVANE_DEADLINEHOSTLOOKUP_H_
