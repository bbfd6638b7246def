// The floating-point environment of both programs: x87 control word 0x133F and every SSE
// exception masked with rounding to nearest, set at the top of main and restored at exit.
#pragma once

namespace Platform {

// The x87 control word as loaded (the reserved bit 6, which always reads as set, masked out).
unsigned short CurrentFpuControlWord();

class TFpuControlScope {
public:
  TFpuControlScope();
  ~TFpuControlScope();
  TFpuControlScope(const TFpuControlScope&) = delete;
  TFpuControlScope& operator=(const TFpuControlScope&) = delete;

private:
  unsigned short FSavedX87 = 0;
  unsigned int FSavedMxcsr = 0;
};

}  // namespace Platform
