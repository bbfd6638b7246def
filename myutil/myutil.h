/* myutil: C's formatted printing and buffered file streams, loaded by the engine at run time.
 * Streams are opaque handles; the engine hands them back only to these functions. */
#ifndef MYUTIL_H
#define MYUTIL_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MyFile MyFile;

int my_vsprintf(char *buf, const char *fmt, va_list ap);
/* Bounded form of my_vsprintf: never writes more than size bytes, terminating zero included. */
int my_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int my_fprintf(MyFile *stream, const char *fmt, ...);
int my_snprintf(char *buf, size_t size, const char *fmt, ...);
MyFile *my_fopen(const char *name, const char *mode);
long my_ftell(MyFile *stream);
size_t my_fread(void *buf, size_t size, size_t count, MyFile *stream);
size_t my_fwrite(const void *buf, size_t size, size_t count, MyFile *stream);
int my_fseek(MyFile *stream, long offset, int origin);
int my_fclose(MyFile *stream);

#ifdef __cplusplus
}
#endif

#endif
