/* One public header with only its own folder on the include path, as a host
 * that uses only that part of the library compiles it. PUBLIC_HEADER names
 * the header. */
#include PUBLIC_HEADER
