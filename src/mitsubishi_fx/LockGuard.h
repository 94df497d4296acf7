// Scoped lock over the driver's two mutexes. Qt 5's QMutex carries no
// sanitizer annotations, so under ThreadSanitizer the guard reports each
// acquire and release itself; for the same reason ThreadSanitizer cannot see
// the lock order, so builds with FX_CHECK_LOCK_ORDER (the test builds) check
// it here: a thread takes the mutexes in rising rank only, the list mutex
// before the image mutex, and aborts on a lock that breaks the order (also
// a second hold of one mutex, which would deadlock).
#ifndef FX_LOCK_GUARD_H
#define FX_LOCK_GUARD_H

#include <QMutex>

#ifdef FX_CHECK_LOCK_ORDER
#include <cstdlib>
#endif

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

// The order the mutexes are taken in: lower rank first.
enum class LockRank : unsigned { List = 0, Image = 1 };

// A mutex and its rank.
class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : rank_(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;
    QMutex& Raw() { return m_; }
    LockRank Rank() const { return rank_; }

private:
    QMutex m_;
    const LockRank rank_;
};

#ifdef FX_CHECK_LOCK_ORDER
// The ranks this thread holds, one bit each.
inline unsigned& HeldRanks()
{
    thread_local unsigned held = 0;
    return held;
}
#endif

inline void Lock(RankedMutex& m)
{
#ifdef FX_CHECK_LOCK_ORDER
    const unsigned bit = 1u << static_cast<unsigned>(m.Rank());
    if (HeldRanks() >= bit)  // this rank or a higher one is held
        std::abort();
    HeldRanks() |= bit;
#endif
    m.Raw().lock();
#ifdef FX_TSAN
    __tsan_acquire(&m);
#endif
}

inline void Unlock(RankedMutex& m)
{
#ifdef FX_TSAN
    __tsan_release(&m);
#endif
    m.Raw().unlock();
#ifdef FX_CHECK_LOCK_ORDER
    HeldRanks() &= ~(1u << static_cast<unsigned>(m.Rank()));
#endif
}

class LockGuard {
public:
    explicit LockGuard(RankedMutex& m) : m_(m) { Lock(m_); }
    ~LockGuard() { Unlock(m_); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RankedMutex& m_;
};

}  // namespace fx

#endif
