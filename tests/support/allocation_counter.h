// Counts the heap allocations this process makes between a start and a
// stop, whoever makes them: malloc and its family, operator new, the C and
// C++ libraries. For glibc-based Linux programs, with or without
// AddressSanitizer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void StartCountingAllocations(void);
// The number of allocations since the start; counting stops.
long StopCountingAllocations(void);

#ifdef __cplusplus
}
#endif
