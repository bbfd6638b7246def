/* A library that calls itself libavutil but lacks nearly every function the engine binds. */
__attribute__((visibility("default"))) unsigned avutil_version(void) { return 57u << 16; }
