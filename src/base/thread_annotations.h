// Clang's thread-safety annotations (-Wthread-safety): which lock guards which member, and
// which functions take, release or need a lock. With other compilers they expand to nothing.
#pragma once

#if defined(__clang__)
#define QM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define QM_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock.
#define CAPABILITY(x) QM_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY QM_THREAD_ATTRIBUTE(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(x) QM_THREAD_ATTRIBUTE(guarded_by(x))
// A pointer member whose target is read or written only with the lock held.
#define PT_GUARDED_BY(x) QM_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller holds the lock.
#define REQUIRES(...) QM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The caller does not hold the lock (the function takes it).
#define EXCLUDES(...) QM_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// The function takes the lock and returns holding it.
#define ACQUIRE(...) QM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function takes the lock when it returns the given value.
#define TRY_ACQUIRE(...) QM_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
// The function releases the lock.
#define RELEASE(...) QM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The function is not checked: the lock is taken and released in different functions (a
// library's lock callbacks), which the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS QM_THREAD_ATTRIBUTE(no_thread_safety_analysis)
