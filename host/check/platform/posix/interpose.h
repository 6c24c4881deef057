/* The call counter of the real-time check on Linux (interpose_linux.c). corvantile-host
 * defines the counted functions itself; counting is on only in the thread between
 * CorvantileCountBegin and CorvantileCountEnd, so the validator's own calls elsewhere pass
 * through uncounted. */
#ifndef CORVANTILE_HOST_CHECK_PLATFORM_POSIX_INTERPOSE_H
#define CORVANTILE_HOST_CHECK_PLATFORM_POSIX_INTERPOSE_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 in a program that links the counter; 2 where a sanitizer owns the heap and allocations are
 * counted through its allocator hooks. */
int CorvantileInterposeActive(void);

/* Zeroes every count and starts counting calls made by the calling thread. */
void CorvantileCountBegin(void);

/* Stops counting in the calling thread; the counts stay readable. */
void CorvantileCountEnd(void);

/* The counted functions: kinds 0 .. CorvantileCountedKinds() - 1. */
int CorvantileCountedKinds(void);
const char *CorvantileCountedName(int kind);
/* "heap", "file", "lock" or "sleep". */
const char *CorvantileCountedCategory(int kind);
unsigned long CorvantileCountOf(int kind);

#ifdef __cplusplus
}
#endif

#endif /* CORVANTILE_HOST_CHECK_PLATFORM_POSIX_INTERPOSE_H */
