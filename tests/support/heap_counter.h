/*
 * Counts the heap allocations of the whole process, for tests that show a
 * path allocates nothing: every call of malloc, calloc, realloc and the
 * aligned allocators, and so of operator new, which takes its memory from
 * malloc. Linked into a test program, it takes over those calls for it.
 */
#ifndef EQ_TEST_HEAP_COUNTER_H
#define EQ_TEST_HEAP_COUNTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocations since the program started (or, under the sanitizers, since
 * the first call), modulo 2^32: only differences between two calls mean
 * anything, taken in 32 bits. (32 bits, since some targets have no 64-bit
 * atomic operations.) */
uint32_t HeapAllocationsSoFar(void);

/* The same, of the calling thread only: with the process-wide count it
 * tells one thread's allocations from the others'. */
uint32_t HeapAllocationsOfThisThread(void);

/* The calling thread's frees of a block, in the same way (free(NULL) is
 * none), for a path that must not call the allocator at all. Under the
 * sanitizers a realloc frees the old block too. */
uint32_t HeapFreesOfThisThread(void);

#ifdef __cplusplus
}
#endif

#endif /* EQ_TEST_HEAP_COUNTER_H */
