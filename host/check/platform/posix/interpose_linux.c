/* Call counting for the real-time check on Linux.
 *
 * corvantile-host itself defines the heap, file, lock and sleep functions below and exports them
 * from its dynamic symbol table (the list in interpose_linux_list.h). The executable comes first in
 * the global lookup scope, so a module opened later with dlopen, even RTLD_LOCAL, binds its
 * calls to these definitions, and so do the libraries it pulls in (libstdc++'s operator new
 * lands in malloc here). Each definition counts the call when counting is on in the calling
 * thread and forwards to the C library.
 *
 * Under a sanitizer the sanitizer owns malloc; there allocations are counted through its
 * allocator hooks instead, and the other functions are defined here as usual.
 */
#undef _FORTIFY_SOURCE
/* Has to come before the first system header, or RTLD_NEXT, O_TMPFILE and other GNU extensions
   used below stay undeclared. */
#define _GNU_SOURCE 1

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "host/check/platform/posix/interpose.h"
#include "host/check/platform/posix/interpose_linux_list.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CORVANTILE_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define CORVANTILE_SANITIZED_HEAP 1
#endif
#endif

#if defined(CORVANTILE_SANITIZED_HEAP)
#include <sanitizer/allocator_interface.h>
#endif

/* Each row of the list becomes one constant, numbered in list order: Malloc gives kMalloc = 0,
   Free gives kFree = 4 and Open gives kOpen = 10. The closing kCountedKinds is therefore the
   number of rows, 40, and sizes the arrays below. */
enum {
#define CORVANTILE_KIND(id, name, category) k##id,
    CORVANTILE_COUNTED_FUNCTIONS(CORVANTILE_KIND)
#undef CORVANTILE_KIND
        kCountedKinds
};

/* Expanded from the same rows as the enum, so kCounted[kOpen] is {"open", "file"}. The name is
   also the symbol that Real looks up, so it must be spelled exactly as the C library exports it. */
static const struct {
    const char *name;
    const char *category;
} kCounted[kCountedKinds] = {
#define CORVANTILE_ROW(id, name, category) {#name, #category},
    CORVANTILE_COUNTED_FUNCTIONS(CORVANTILE_ROW)
#undef CORVANTILE_ROW
};

/* Local-exec TLS in the executable: reading it never allocates, even inside malloc. */
static _Thread_local int t_counting;
/* One set of counts for the whole process, although the switch t_counting belongs to each thread.
   Two threads counting at once would add to the same totals, and a begin in one would wipe those
   of the other. */
static unsigned long g_counts[kCountedKinds];
/* NULL means not looked up yet. The heap rows stay NULL, since nothing calls Real for them. */
static void *g_real[kCountedKinds];

static inline void Count(int kind) {
    /* Relaxed order is enough: the additions must not be lost, but no other data is published
       through a count. */
    if (t_counting) __atomic_fetch_add(&g_counts[kind], 1ul, __ATOMIC_RELAXED);
}

/* The C library's definition, found once; the lookup starts after this executable. */
static void *Real(int kind) {
    /* Wrappers called before the first CorvantileCountBegin get their target here on demand. Two
       threads may both find NULL and both call dlsym; they get the same address, so the second
       store changes nothing. */
    void *fn = __atomic_load_n(&g_real[kind], __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        fn = dlsym(RTLD_NEXT, kCounted[kind].name);
        /* With nothing to forward to, the wrapper could only jump to a null pointer, so the
           process ends here instead. */
        if (fn == NULL) abort();
        __atomic_store_n(&g_real[kind], fn, __ATOMIC_RELEASE);
    }
    return fn;
}

#if !defined(CORVANTILE_SANITIZED_HEAP)
/* These are glibc's own entry points to its allocator. The heap wrappers use them rather than Real
   because dlsym may itself allocate, and a lookup from inside malloc would then come back into
   malloc before g_real was filled. */
extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *ptr, size_t size);
extern void __libc_free(void *ptr);
extern void *__libc_memalign(size_t alignment, size_t size);
#else
/* The hook is told an address and a size but not which function was called, so calloc or an
   aligned allocation is also reported as malloc in this build. */
static void OnAllocate(const volatile void *ptr, size_t size) {
    (void)ptr;
    (void)size;
    Count(kMalloc);
}
static void OnRelease(const volatile void *ptr) {
    (void)ptr;
    Count(kFree);
}
#endif

int CorvantileInterposeActive(void) {
#if defined(CORVANTILE_SANITIZED_HEAP)
    return 2;
#else
    return 1;
#endif
}

/* The order matters: resolve the forwarders, install the hooks, zero the counts and only then
   switch counting on. Anything the lookups allocate thus stays out of the totals, even if counting
   was already on in this thread. */
void CorvantileCountBegin(void) {
    int kind;
    /* Resolve every forwarder now: a first lookup inside render would allocate. The heap's
     * definitions call the C library's own entries and need none. */
    for (kind = 0; kind < kCountedKinds; ++kind)
        if (strcmp(kCounted[kind].category, "heap") != 0) (void)Real(kind);
#if defined(CORVANTILE_SANITIZED_HEAP)
    /* Static, so the hooks go in once per process and not once per measurement. The install call
       returns 0 on failure, in which case the next begin tries again. */
    static int hooks_installed;
    if (!hooks_installed)
        hooks_installed = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnRelease);
#endif
    for (kind = 0; kind < kCountedKinds; ++kind)
        __atomic_store_n(&g_counts[kind], 0ul, __ATOMIC_RELAXED);
    t_counting = 1;
}

void CorvantileCountEnd(void) {
    t_counting = 0;
}

int CorvantileCountedKinds(void) {
    return kCountedKinds;
}

const char *CorvantileCountedName(int kind) {
    /* The index is not checked: kind must lie in 0 .. kCountedKinds - 1, here and in the two
       functions below. */
    return kCounted[kind].name;
}

const char *CorvantileCountedCategory(int kind) {
    return kCounted[kind].category;
}

unsigned long CorvantileCountOf(int kind) {
    return __atomic_load_n(&g_counts[kind], __ATOMIC_RELAXED);
}

/* ---- heap ---- */
#if !defined(CORVANTILE_SANITIZED_HEAP)
void *malloc(size_t size) {
    /* Counted before forwarding, as in the other wrappers, so a call that fails is counted too. */
    Count(kMalloc);
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size) {
    Count(kCalloc);
    return __libc_calloc(count, size);
}

void *realloc(void *ptr, size_t size) {
    Count(kRealloc);
    return __libc_realloc(ptr, size);
}

void *reallocarray(void *ptr, size_t count, size_t size) {
    size_t bytes;
    Count(kReallocarray);
    /* On a 64-bit system, a count of 2^61 with a size of 16 needs 2^65 bytes, which would wrap to
       0. Such a request fails with ENOMEM and the old block stays valid and owned by the caller. */
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return NULL;
    }
    /* Goes straight to the C library's entry; calling realloc above would count the same request
       twice. */
    return __libc_realloc(ptr, bytes);
}

void free(void *ptr) {
    /* free(NULL) counts as well, although it releases nothing. */
    Count(kFree);
    __libc_free(ptr);
}

int posix_memalign(void **out, size_t alignment, size_t size) {
    void *ptr;
    Count(kPosixMemalign);
    /* The alignment must be a multiple of the pointer size and have a single bit set. With 8-byte
       pointers 24 passes the first test, but 24 & 23 is 16, so it is refused; 32 & 31 is 0, so 32
       is accepted. */
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    ptr = __libc_memalign(alignment, size);
    /* Failure is reported through the return value, and *out keeps what it held before. */
    if (ptr == NULL) return ENOMEM;
    *out = ptr;
    return 0;
}

void *aligned_alloc(size_t alignment, size_t size) {
    Count(kAlignedAlloc);
    return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size) {
    Count(kMemalign);
    return __libc_memalign(alignment, size);
}

void *valloc(size_t size) {
    Count(kValloc);
    /* Aligns the block to a page but leaves the size as asked, where pvalloc below also rounds the
       size. */
    return __libc_memalign((size_t)sysconf(_SC_PAGESIZE), size);
}

void *pvalloc(size_t size) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    Count(kPvalloc);
    /* Rounds up to whole pages; the mask works because a page size is a power of two. With
       4096-byte pages, 5000 becomes 9095 and is masked down to 8192, while 4096 stays 4096. */
    return __libc_memalign(page, (size + page - 1) & ~(page - 1));
}
#endif

/* ---- files ---- */
typedef int (*OpenFn)(const char *, int, ...);
/* Variadic like the functions themselves, so that the mode is passed by the calling convention
   they expect. */
typedef int (*OpenatFn)(int, const char *, int, ...);

static int TakesMode(int flags) {
    /* O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared. A plain test for a
       nonzero result would take an ordinary O_DIRECTORY open for one that carries a mode. */
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    Count(kOpen);
    /* The caller passes a mode only with these flags, and reading an argument that was not passed
       is undefined. Otherwise 0 is forwarded, which the C library ignores. */
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return ((OpenFn)Real(kOpen))(path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    mode_t mode = 0;
    Count(kOpen64);
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return ((OpenFn)Real(kOpen64))(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    Count(kOpenat);
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return ((OpenatFn)Real(kOpenat))(dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    mode_t mode = 0;
    Count(kOpenat64);
    if (TakesMode(flags)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    return ((OpenatFn)Real(kOpenat64))(dir, path, flags, mode);
}

int creat(const char *path, mode_t mode) {
    Count(kCreat);
    return ((int (*)(const char *, mode_t))Real(kCreat))(path, mode);
}

FILE *fopen(const char *path, const char *how) {
    Count(kFopen);
    return ((FILE * (*)(const char *, const char *)) Real(kFopen))(path, how);
}

FILE *fopen64(const char *path, const char *how) {
    Count(kFopen64);
    return ((FILE * (*)(const char *, const char *)) Real(kFopen64))(path, how);
}

FILE *freopen(const char *path, const char *how, FILE *stream) {
    Count(kFreopen);
    return ((FILE * (*)(const char *, const char *, FILE *)) Real(kFreopen))(path, how, stream);
}

ssize_t read(int fd, void *buffer, size_t size) {
    /* Nothing runs after the forwarded call, so its result and errno reach the caller unchanged.
       The other forwarders keep to this as well. */
    Count(kRead);
    return ((ssize_t(*)(int, void *, size_t))Real(kRead))(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size) {
    Count(kWrite);
    return ((ssize_t(*)(int, const void *, size_t))Real(kWrite))(fd, buffer, size);
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream) {
    Count(kFread);
    return ((size_t(*)(void *, size_t, size_t, FILE *))Real(kFread))(buffer, size, count, stream);
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream) {
    Count(kFwrite);
    return ((size_t(*)(const void *, size_t, size_t, FILE *))Real(kFwrite))(buffer, size, count,
                                                                            stream);
}

int fputs(const char *text, FILE *stream) {
    Count(kFputs);
    return ((int (*)(const char *, FILE *))Real(kFputs))(text, stream);
}

int puts(const char *text) {
    Count(kPuts);
    return ((int (*)(const char *))Real(kPuts))(text);
}

/* The variadic ones forward through the v-forms, which are not counted themselves. */
int printf(const char *format, ...) {
    va_list ap;
    int written;
    Count(kPrintf);
    va_start(ap, format);
    written = vprintf(format, ap);
    va_end(ap);
    return written;
}

int fprintf(FILE *stream, const char *format, ...) {
    va_list ap;
    int written;
    Count(kFprintf);
    va_start(ap, format);
    written = vfprintf(stream, format, ap);
    va_end(ap);
    return written;
}

/* A module built with _FORTIFY_SOURCE calls __printf_chk and __fprintf_chk in place of printf and
   fprintf, so those need wrappers of their own, and these are the v-forms they forward to. */
extern int __vprintf_chk(int flag, const char *format, va_list ap);
extern int __vfprintf_chk(FILE *stream, int flag, const char *format, va_list ap);

int __printf_chk(int flag, const char *format, ...) {
    va_list ap;
    int written;
    Count(kPrintfChk);
    va_start(ap, format);
    /* The flag goes on as received, so the format checks the caller was built with still apply. */
    written = __vprintf_chk(flag, format, ap);
    va_end(ap);
    return written;
}

int __fprintf_chk(FILE *stream, int flag, const char *format, ...) {
    va_list ap;
    int written;
    Count(kFprintfChk);
    va_start(ap, format);
    written = __vfprintf_chk(stream, flag, format, ap);
    va_end(ap);
    return written;
}

/* ---- locks ---- */
int pthread_mutex_lock(pthread_mutex_t *mutex) {
    /* Counts the call itself, whether or not the mutex is contended, so a lock that never blocks
       still shows up. */
    Count(kMutexLock);
    return ((int (*)(pthread_mutex_t *))Real(kMutexLock))(mutex);
}

int pthread_mutex_timedlock(pthread_mutex_t *mutex, const struct timespec *until) {
    Count(kMutexTimedlock);
    return ((int (*)(pthread_mutex_t *, const struct timespec *))Real(kMutexTimedlock))(mutex,
                                                                                        until);
}

int pthread_rwlock_rdlock(pthread_rwlock_t *lock) {
    Count(kRwlockRdlock);
    return ((int (*)(pthread_rwlock_t *))Real(kRwlockRdlock))(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t *lock) {
    Count(kRwlockWrlock);
    return ((int (*)(pthread_rwlock_t *))Real(kRwlockWrlock))(lock);
}

int pthread_cond_wait(pthread_cond_t *cond, pthread_mutex_t *mutex) {
    Count(kCondWait);
    return ((int (*)(pthread_cond_t *, pthread_mutex_t *))Real(kCondWait))(cond, mutex);
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex,
                           const struct timespec *until) {
    Count(kCondTimedwait);
    return ((int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))Real(
        kCondTimedwait))(cond, mutex, until);
}

int sem_wait(sem_t *sem) {
    Count(kSemWait);
    return ((int (*)(sem_t *))Real(kSemWait))(sem);
}

int sem_timedwait(sem_t *sem, const struct timespec *until) {
    Count(kSemTimedwait);
    return ((int (*)(sem_t *, const struct timespec *))Real(kSemTimedwait))(sem, until);
}

/* ---- sleeps ---- */
int nanosleep(const struct timespec *duration, struct timespec *left) {
    /* SleepMilliseconds in resources.cpp depends on both results of this call: errno set to EINTR
       and the time remaining in left. */
    Count(kNanosleep);
    return ((int (*)(const struct timespec *, struct timespec *))Real(kNanosleep))(duration, left);
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *duration,
                    struct timespec *left) {
    Count(kClockNanosleep);
    /* Unlike nanosleep, this one returns the error number itself rather than setting errno, so the
       value is handed back as it is. */
    return ((int (*)(clockid_t, int, const struct timespec *, struct timespec *))Real(
        kClockNanosleep))(clock, flags, duration, left);
}

int usleep(useconds_t microseconds) {
    Count(kUsleep);
    return ((int (*)(useconds_t))Real(kUsleep))(microseconds);
}

unsigned int sleep(unsigned int seconds) {
    Count(kSleep);
    return ((unsigned int (*)(unsigned int))Real(kSleep))(seconds);
}
