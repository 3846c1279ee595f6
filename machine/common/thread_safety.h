// Clang's thread-safety attributes, and a mutex and a scoped lock that carry them: what a lock
// guards is written beside the data, and `clang++ -Wthread-safety` checks every access. Other
// compilers see plain declarations.
#pragma once

#include <mutex>

#if defined(__clang__)
#define DOSPC_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define DOSPC_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) DOSPC_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY DOSPC_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) DOSPC_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) DOSPC_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DOSPC_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DOSPC_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DOSPC_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

namespace machine {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { m_.lock(); }
    void unlock() RELEASE() { m_.unlock(); }

  private:
    std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
    ~MutexLock() RELEASE() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& m_;
};

}  // namespace machine
