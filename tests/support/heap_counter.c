/*
 * Under AddressSanitizer or ThreadSanitizer every allocation goes through the
 * sanitizer's own allocator, which calls hooks that it lets a program
 * install (replacing malloc there would take memory past the sanitizer, which
 * then no longer sees it). Otherwise
 * the C library's allocation calls are replaced, as the GNU C library
 * allows by symbol interposition: they count, then forward to the
 * library's own allocator, so memory allocated either way is freed alike.
 * Replacing operator new alone would miss every malloc; other C libraries
 * would need their own way in.
 */
#include "heap_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>

static atomic_uint_least32_t allocations;
/* In the program's own static TLS block: reaching it allocates nothing. */
static _Thread_local uint32_t threadAllocations;
static _Thread_local uint32_t threadFrees;

static void Count(void) {
  atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  ++threadAllocations;
}

/* Freeing nothing is not a call into the allocator. */
static void CountFree(const volatile void* block) {
  if (block != NULL) ++threadFrees;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define EQ_UNDER_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EQ_UNDER_SANITIZER_ALLOCATOR 1
#endif

#if defined(EQ_UNDER_SANITIZER_ALLOCATOR)

/* From the sanitizers' allocator interface. */
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));

static void CountAllocation(const volatile void* block, size_t size) {
  (void)block;
  (void)size;
  Count();
}

static void InstallHooks(void) {
  static atomic_int installed;
  if (atomic_exchange(&installed, 1) == 0) {
    __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountFree);
  }
}

uint32_t HeapAllocationsSoFar(void) {
  InstallHooks();
  return atomic_load_explicit(&allocations, memory_order_relaxed);
}

uint32_t HeapAllocationsOfThisThread(void) {
  InstallHooks();
  return threadAllocations;
}

uint32_t HeapFreesOfThisThread(void) {
  InstallHooks();
  return threadFrees;
}

#elif defined(__GLIBC__)

/* The GNU C library's own allocator, under the names it exports for this. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);

uint32_t HeapAllocationsSoFar(void) {
  return atomic_load_explicit(&allocations, memory_order_relaxed);
}

uint32_t HeapAllocationsOfThisThread(void) {
  return threadAllocations;
}

uint32_t HeapFreesOfThisThread(void) {
  return threadFrees;
}

/* Visible from the program, whatever the build's default: the shared
 * libraries' calls (operator new's in the C++ library, the C library's
 * own) must find these, not only the program's. */
#define REPLACES __attribute__((visibility("default")))

REPLACES void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

REPLACES void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

REPLACES void* realloc(void* block, size_t size) {
  Count();
  return __libc_realloc(block, size);
}

REPLACES void free(void* block) {
  CountFree(block);
  __libc_free(block);
}

REPLACES void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

REPLACES void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

REPLACES int posix_memalign(void** block, size_t alignment, size_t size) {
  Count();
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* allocated = __libc_memalign(alignment, size);
  if (allocated == NULL) return ENOMEM;
  *block = allocated;
  return 0;
}

REPLACES void* valloc(size_t size) {
  Count();
  return __libc_valloc(size);
}

REPLACES void* pvalloc(size_t size) {
  Count();
  return __libc_pvalloc(size);
}

#else
#error "no way to count this C library's allocations"
#endif
