// Watchdogs for tests where a hang is the fault (a deadlock, a lock kept,
// a wait that never ends): the test fails instead of running until ctest's
// timeout, and says what the hang means.
//
// For threads, two forms. FinishOrAbort and RunOrAbort end the program at
// once on a hang, since its threads stay blocked on what they hold and
// nothing after it could be trusted. FinishesWithin leaves a hung body
// behind on a thread of its own and lets the test go on to its next row;
// its body must then own everything it touches. For child processes,
// WaitOrKill.
#ifndef KORVANE_TESTS_SUPPORT_HANGGUARD_H_
#define KORVANE_TESTS_SUPPORT_HANGGUARD_H_

#include <cxxabi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace Korvane::testing {

// Fails the running test with `hang` and ends the program.
[[noreturn]] inline void AbortOnHang(std::chrono::seconds limit, const std::string& hang) {
  ADD_FAILURE() << hang << " (no end within " << limit.count() << " s)";
  std::fflush(stdout);
  std::fprintf(stderr, "hang: %s\n", hang.c_str());
  std::abort();
}

// Waits up to `limit` for `done`; on a hang, AbortOnHang. Returns what the
// run gave, or raises what it raised.
template <class T>
T FinishOrAbort(std::future<T>& done, std::chrono::seconds limit, const std::string& hang) {
  if (done.wait_for(limit) != std::future_status::ready) AbortOnHang(limit, hang);
  return done.get();
}

namespace detail {

// Starts `body` on a thread of its own; the future gets what it returns or
// raises. The body, and what it holds, is let go of on that thread once it
// has run.
template <class Body>
auto StartGuarded(Body&& body) {
  using Result = std::invoke_result_t<std::decay_t<Body>&>;
  std::promise<Result> promise;
  std::future<Result> done = promise.get_future();
  std::thread runner([body = std::forward<Body>(body), promise = std::move(promise)]() mutable {
    try {
      if constexpr (std::is_void_v<Result>) {
        body();
        promise.set_value();
      } else {
        promise.set_value(body());
      }
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return std::pair(std::move(runner), std::move(done));
}

}  // namespace detail

// Runs `body` on a thread of its own and waits up to `limit` for it; on a
// hang, AbortOnHang. Returns what `body` returned, or raises what it raised.
template <class Body>
auto RunOrAbort(std::chrono::seconds limit, const std::string& hang, Body&& body) {
  auto [runner, done] = detail::StartGuarded(std::forward<Body>(body));
  if (done.wait_for(limit) != std::future_status::ready) AbortOnHang(limit, hang);
  runner.join();
  return done.get();
}

// Runs `body` on a thread of its own and waits up to `limit` for it: true
// when it ended (what it raised is raised again), false when it did not, in
// which case its thread is left running (detached). `body` must therefore
// hold what it uses by value (shared_ptr copies, not references to the
// test's locals).
template <class Body>
[[nodiscard]] bool FinishesWithin(std::chrono::seconds limit, Body&& body) {
  auto [runner, done] = detail::StartGuarded(std::forward<Body>(body));
  if (done.wait_for(limit) != std::future_status::ready) {
    runner.detach();
    return false;
  }
  runner.join();
  done.get();
  return true;
}

// Waits for the child process `pid` until `deadline`, keeping its waitpid
// status in `*status`: true when it ended by itself, false when it was
// still running at `deadline` and was killed (SIGKILL) and reaped.
inline bool WaitOrKill(pid_t pid, std::chrono::steady_clock::time_point deadline, int* status) {
  for (;;) {
    if (::waitpid(pid, status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_HANGGUARD_H_
