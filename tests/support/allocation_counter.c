// With AddressSanitizer its allocator serves every allocation and reports
// each one to an installed hook. Without it, this program's own malloc
// family stands in front of the C library's (the dynamic linker takes the
// program's definitions first), counts, and hands the request on; operator
// new and the libraries reach it through malloc.
#include "allocation_counter.h"

#include <errno.h>
#include <stdatomic.h>
#include <stddef.h>

static atomic_bool counting;
static atomic_long allocations;

static void Count(void) {
  if (atomic_load_explicit(&counting, memory_order_relaxed)) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define EQ_COUNT_THROUGH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define EQ_COUNT_THROUGH_SANITIZER 1
#endif
#endif

#ifdef EQ_COUNT_THROUGH_SANITIZER

// The sanitizer's hook interface (its header is not shipped with every
// compiler).
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));

static void CountedBySanitizer(const volatile void* pointer, size_t size) {
  (void)pointer;
  (void)size;
  Count();
}

static void IgnoredBySanitizer(const volatile void* pointer) {
  (void)pointer;
}

static void InstallHook(void) {
  static atomic_bool installed;
  if (!atomic_exchange(&installed, 1)) {
    __sanitizer_install_malloc_and_free_hooks(CountedBySanitizer, IgnoredBySanitizer);
  }
}

#else

static void InstallHook(void) {}

// Seen by the shared libraries too (the build hides other symbols).
#define EQ_VISIBLE __attribute__((visibility("default")))

// glibc's own entry points behind its malloc family.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);

EQ_VISIBLE void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

EQ_VISIBLE void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

EQ_VISIBLE void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

EQ_VISIBLE void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

EQ_VISIBLE void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

EQ_VISIBLE int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == NULL) return ENOMEM;
  *out = pointer;
  return 0;
}

#endif

void StartCountingAllocations(void) {
  InstallHook();
  atomic_store(&allocations, 0);
  atomic_store(&counting, 1);
}

long StopCountingAllocations(void) {
  atomic_store(&counting, 0);
  return atomic_load(&allocations);
}
