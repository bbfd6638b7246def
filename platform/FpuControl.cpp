/*
 * Reads and sets the floating-point control state. CurrentFpuControlWord reports the x87 word.
 * TFpuControlScope loads the fixed x87 word and the SSE settings when constructed, and puts back
 * both saved values when destroyed. On other architectures the scope does nothing and the reader
 * returns the fixed word.
 */
#include "platform/FpuControl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace Platform {

unsigned short CurrentFpuControlWord() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned short word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word & ~0x40;
#else
  return 0x133F;
#endif
}

TFpuControlScope::TFpuControlScope() {
#if defined(__x86_64__) || defined(__i386__)
  // The caller's word is saved before the fixed one is loaded, so the destructor can restore it.
  __asm__ __volatile__("fnstcw %0" : "=m"(FSavedX87));
  unsigned short word = 0x133F;
  __asm__ __volatile__("fldcw %0" : : "m"(word));
  FSavedMxcsr = _mm_getcsr();
  // All exceptions masked (bits 7..12), round to nearest (bits 13..14 clear).
  _mm_setcsr((FSavedMxcsr | 0x1F80u) & ~0x6000u);
#endif
}

TFpuControlScope::~TFpuControlScope() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ __volatile__("fldcw %0" : : "m"(FSavedX87));
  _mm_setcsr(FSavedMxcsr);
#endif
}

}  // namespace Platform
