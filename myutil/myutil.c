/* The C library under another name: the engine reaches it only through the run-time binding,
 * so that every caller formats and writes files with one and the same runtime. */
#include "myutil.h"

#include <stdio.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int my_vsprintf(char *buf, const char *fmt, va_list ap) { return vsprintf(buf, fmt, ap); }

EXPORT int my_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    return vsnprintf(buf, size, fmt, ap);
}

EXPORT int my_fprintf(MyFile *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf((FILE *)stream, fmt, ap);
    va_end(ap);
    return n;
}

EXPORT int my_snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

EXPORT MyFile *my_fopen(const char *name, const char *mode) { return (MyFile *)fopen(name, mode); }
EXPORT long my_ftell(MyFile *stream) { return ftell((FILE *)stream); }

EXPORT size_t my_fread(void *buf, size_t size, size_t count, MyFile *stream)
{
    return fread(buf, size, count, (FILE *)stream);
}

EXPORT size_t my_fwrite(const void *buf, size_t size, size_t count, MyFile *stream)
{
    return fwrite(buf, size, count, (FILE *)stream);
}

EXPORT int my_fseek(MyFile *stream, long offset, int origin) { return fseek((FILE *)stream, offset, origin); }
EXPORT int my_fclose(MyFile *stream) { return fclose((FILE *)stream); }
