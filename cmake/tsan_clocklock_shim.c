/*
 * ThreadSanitizer build only.  libstdc++ 12 implements timed_mutex::try_lock_for
 * (and recursive_timed_mutex's) with pthread_mutex_clocklock, which the TSan
 * runtimes of GCC 12 and clang 14 do not intercept: a lock taken that way is
 * invisible to TSan, and every later unlock and every access it guards is
 * reported falsely.  This definition takes precedence over glibc's and does the
 * same wait through pthread_mutex_timedlock, which TSan does intercept.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <time.h>

int pthread_mutex_clocklock(pthread_mutex_t *m, clockid_t clock, const struct timespec *abstime) {
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(m, abstime);
    if (clock != CLOCK_MONOTONIC) return EINVAL;
    /* Carry the monotonic deadline over to the realtime clock. */
    struct timespec now_mono, now_real, deadline;
    clock_gettime(CLOCK_MONOTONIC, &now_mono);
    clock_gettime(CLOCK_REALTIME, &now_real);
    long long left_ns =
        (long long)(abstime->tv_sec - now_mono.tv_sec) * 1000000000LL + (abstime->tv_nsec - now_mono.tv_nsec);
    if (left_ns < 0) left_ns = 0;
    long long real_ns = (long long)now_real.tv_nsec + left_ns % 1000000000LL;
    deadline.tv_sec = now_real.tv_sec + (time_t)(left_ns / 1000000000LL) + (time_t)(real_ns / 1000000000LL);
    deadline.tv_nsec = (long)(real_ns % 1000000000LL);
    return pthread_mutex_timedlock(m, &deadline);
}
