// Clang thread-safety annotations. Under clang with -Wthread-safety the
// compiler checks that members marked GUARDED_BY(mu) are touched only with
// `mu` held and that functions marked REQUIRES(mu) are called with it held;
// with other compilers the macros expand to nothing.
//
//   class Counter {
//    public:
//     void Add() { utils::MutexLock lock(&mu_); ++n_; }
//    private:
//     utils::Mutex mu_;
//     int n_ GUARDED_BY(mu_) = 0;
//   };
#ifndef MOSVEK_LIB_UTILS_THREAD_ANNOTATIONS_H_
#define MOSVEK_LIB_UTILS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define MOSVEK_THREAD_ANNOTATION_(x) __attribute__((x))
#else
#define MOSVEK_THREAD_ANNOTATION_(x)
#endif

#define CAPABILITY(x) MOSVEK_THREAD_ANNOTATION_(capability(x))
#define SCOPED_CAPABILITY MOSVEK_THREAD_ANNOTATION_(scoped_lockable)
#define GUARDED_BY(x) MOSVEK_THREAD_ANNOTATION_(guarded_by(x))
#define PT_GUARDED_BY(x) MOSVEK_THREAD_ANNOTATION_(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) \
  MOSVEK_THREAD_ANNOTATION_(acquired_before(__VA_ARGS__))
#define REQUIRES(...) \
  MOSVEK_THREAD_ANNOTATION_(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) \
  MOSVEK_THREAD_ANNOTATION_(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) MOSVEK_THREAD_ANNOTATION_(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) \
  MOSVEK_THREAD_ANNOTATION_(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) MOSVEK_THREAD_ANNOTATION_(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) \
  MOSVEK_THREAD_ANNOTATION_(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) \
  MOSVEK_THREAD_ANNOTATION_(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  MOSVEK_THREAD_ANNOTATION_(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) MOSVEK_THREAD_ANNOTATION_(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) MOSVEK_THREAD_ANNOTATION_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS \
  MOSVEK_THREAD_ANNOTATION_(no_thread_safety_analysis)

#endif  // MOSVEK_LIB_UTILS_THREAD_ANNOTATIONS_H_
