/* The functions the real-time check counts on Linux: one row each, (id, name, category). The
 * kinds' enum and their table of names come from this list (interpose_linux.c), and so does the
 * dynamic list that exports them from corvantile-host (made from this file by CMake), so they
 * cannot fall out of step. Every row needs a definition of that name in interpose_linux.c. */
#ifndef CORVANTILE_HOST_CHECK_INTERPOSE_LINUX_LIST_H
#define CORVANTILE_HOST_CHECK_INTERPOSE_LINUX_LIST_H

/* clang-format off */
#define CORVANTILE_COUNTED_FUNCTIONS(X) \
    X(Malloc, malloc, heap) \
    X(Calloc, calloc, heap) \
    X(Realloc, realloc, heap) \
    X(Reallocarray, reallocarray, heap) \
    X(Free, free, heap) \
    X(PosixMemalign, posix_memalign, heap) \
    X(AlignedAlloc, aligned_alloc, heap) \
    X(Memalign, memalign, heap) \
    X(Valloc, valloc, heap) \
    X(Pvalloc, pvalloc, heap) \
    X(Open, open, file) \
    X(Open64, open64, file) \
    X(Openat, openat, file) \
    X(Openat64, openat64, file) \
    X(Creat, creat, file) \
    X(Fopen, fopen, file) \
    X(Fopen64, fopen64, file) \
    X(Freopen, freopen, file) \
    X(Read, read, file) \
    X(Write, write, file) \
    X(Fread, fread, file) \
    X(Fwrite, fwrite, file) \
    X(Fputs, fputs, file) \
    X(Puts, puts, file) \
    X(Printf, printf, file) \
    X(Fprintf, fprintf, file) \
    X(PrintfChk, __printf_chk, file) \
    X(FprintfChk, __fprintf_chk, file) \
    X(MutexLock, pthread_mutex_lock, lock) \
    X(MutexTimedlock, pthread_mutex_timedlock, lock) \
    X(RwlockRdlock, pthread_rwlock_rdlock, lock) \
    X(RwlockWrlock, pthread_rwlock_wrlock, lock) \
    X(CondWait, pthread_cond_wait, lock) \
    X(CondTimedwait, pthread_cond_timedwait, lock) \
    X(SemWait, sem_wait, lock) \
    X(SemTimedwait, sem_timedwait, lock) \
    X(Nanosleep, nanosleep, sleep) \
    X(ClockNanosleep, clock_nanosleep, sleep) \
    X(Usleep, usleep, sleep) \
    X(Sleep, sleep, sleep)
/* clang-format on */

#endif /* CORVANTILE_HOST_CHECK_INTERPOSE_LINUX_LIST_H */
