#pragma once

// Hand-overs between threads that run through Qt's event queue or a thread's end. ThreadSanitizer
// cannot see those (Qt's libraries are not built with it) and would take what one thread prepared
// and another then reads for a race: HandOver(p) on the handing thread, before the hand-over, and
// TakeOver(p) on the taking thread, after it, tell it what the hand-over guarantees. Nothing in any
// other build.

#if defined(__SANITIZE_THREAD__)
#define TOVREL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVREL_THREAD_SANITIZER 1
#endif
#endif

#ifdef TOVREL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void HandOver(const void* p) {
    __tsan_release(const_cast<void*>(p));
}
inline void TakeOver(const void* p) {
    __tsan_acquire(const_cast<void*>(p));
}
#else
inline void HandOver(const void*) {}
inline void TakeOver(const void*) {}
#endif
