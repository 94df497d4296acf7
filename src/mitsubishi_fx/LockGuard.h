// Scoped lock over QMutex. Qt 5's QMutex carries no sanitizer annotations, so
// under ThreadSanitizer the guard reports each acquire and release itself.
#ifndef FX_LOCK_GUARD_H
#define FX_LOCK_GUARD_H

#include <QMutex>

#if defined(__SANITIZE_THREAD__)
#define FX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define FX_TSAN 1
#endif
#endif

#ifdef FX_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace fx {

inline void Lock(QMutex& m)
{
    m.lock();
#ifdef FX_TSAN
    __tsan_acquire(&m);
#endif
}

inline void Unlock(QMutex& m)
{
#ifdef FX_TSAN
    __tsan_release(&m);
#endif
    m.unlock();
}

class LockGuard {
public:
    explicit LockGuard(QMutex& m) : m_(m) { Lock(m_); }
    ~LockGuard() { Unlock(m_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    QMutex& m_;
};

}  // namespace fx

#endif
