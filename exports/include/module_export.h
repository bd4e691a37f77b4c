/*
 * Marks the module's exported calls. Everything else in the module is built
 * with hidden visibility; on Windows the module-definition file names the
 * exports instead.
 */
#ifndef DIZUVUZIVAZ_MODULE_EXPORT_H
#define DIZUVUZIVAZ_MODULE_EXPORT_H

#if defined(__GNUC__) && !defined(_WIN32)
#define EQ_API __attribute__((visibility("default")))
#else
#define EQ_API
#endif

#endif /* DIZUVUZIVAZ_MODULE_EXPORT_H */
