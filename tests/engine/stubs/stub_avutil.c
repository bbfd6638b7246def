/* A library under the soname of libavutil that lacks nearly every function the engine binds. */
__attribute__((visibility("default"))) unsigned avutil_version(void) { return 57u << 16; }
