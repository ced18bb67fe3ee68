// Lock annotations for clang's -Wthread-safety analysis and for ThreadSanitizer.
//
// Not part of the public interface: public headers include this only where a class must hold a
// lock by value. Code outside Korvane must not use these macros or types.
//
// KORVANE_GUARDED_BY(mu) and friends expand to clang's capability attributes and to nothing
// elsewhere. detail::Mutex is std::mutex with those attributes (libstdc++'s own mutex carries
// none, so the analysis cannot see it); detail::MutexLock is its scoped lock.
//
// KORVANE_TSAN_MUTEX_* tell ThreadSanitizer about a lock of our own (a spin lock, a futex), so it
// reports lock-order inversions and races through it as it does for a standard mutex. They expand
// to nothing outside a ThreadSanitizer build.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORVANE_THREAD_ANNOTATION(x)
#endif

#define KORVANE_CAPABILITY(x) KORVANE_THREAD_ANNOTATION(capability(x))
#define KORVANE_SCOPED_CAPABILITY KORVANE_THREAD_ANNOTATION(scoped_lockable)
#define KORVANE_GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(guarded_by(x))
#define KORVANE_PT_GUARDED_BY(x) KORVANE_THREAD_ANNOTATION(pt_guarded_by(x))
#define KORVANE_ACQUIRE(...) KORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KORVANE_TRY_ACQUIRE(...) KORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KORVANE_RELEASE(...) KORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KORVANE_REQUIRES(...) KORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KORVANE_EXCLUDES(...) KORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KORVANE_RETURN_CAPABILITY(x) KORVANE_THREAD_ANNOTATION(lock_returned(x))
#define KORVANE_NO_THREAD_SAFETY_ANALYSIS KORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

#if defined(__SANITIZE_THREAD__)
#define KORVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_TSAN 1
#endif
#endif

#if defined(KORVANE_TSAN)
// The ThreadSanitizer runtime's mutex hooks, declared here as its own header
// declares them, so that a program's TSan build needs no sanitizer headers.
extern "C" {
void __tsan_mutex_create(void* addr, unsigned flags);
void __tsan_mutex_destroy(void* addr, unsigned flags);
void __tsan_mutex_pre_lock(void* addr, unsigned flags);
void __tsan_mutex_post_lock(void* addr, unsigned flags, int recursion);
int __tsan_mutex_pre_unlock(void* addr, unsigned flags);
void __tsan_mutex_post_unlock(void* addr, unsigned flags);
}
#define KORVANE_TSAN_MUTEX_CREATE(addr, flags) __tsan_mutex_create(addr, flags)
#define KORVANE_TSAN_MUTEX_DESTROY(addr, flags) __tsan_mutex_destroy(addr, flags)
#define KORVANE_TSAN_MUTEX_PRE_LOCK(addr, flags) __tsan_mutex_pre_lock(addr, flags)
#define KORVANE_TSAN_MUTEX_POST_LOCK(addr, flags, rec) __tsan_mutex_post_lock(addr, flags, rec)
#define KORVANE_TSAN_MUTEX_PRE_UNLOCK(addr, flags) __tsan_mutex_pre_unlock(addr, flags)
#define KORVANE_TSAN_MUTEX_POST_UNLOCK(addr, flags) __tsan_mutex_post_unlock(addr, flags)
#else
#define KORVANE_TSAN_MUTEX_CREATE(addr, flags) ((void)0)
#define KORVANE_TSAN_MUTEX_DESTROY(addr, flags) ((void)0)
#define KORVANE_TSAN_MUTEX_PRE_LOCK(addr, flags) ((void)0)
#define KORVANE_TSAN_MUTEX_POST_LOCK(addr, flags, rec) ((void)0)
#define KORVANE_TSAN_MUTEX_PRE_UNLOCK(addr, flags) ((void)0)
#define KORVANE_TSAN_MUTEX_POST_UNLOCK(addr, flags) ((void)0)
#endif

namespace Korvane::detail {

// std::mutex that clang's thread-safety analysis can follow.
class KORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KORVANE_ACQUIRE() { m_.lock(); }
  void unlock() KORVANE_RELEASE() { m_.unlock(); }
  bool try_lock() KORVANE_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope.
class KORVANE_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) KORVANE_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() KORVANE_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace Korvane::detail
