// Stands in for the converter in the kill tests: replaces a kept output the way the program does
// (its jobs note their hidden files where the program notes them), says "converting" once the job
// has written part of the new output, and holds the job there until it is killed.
//   ReplacingConverter <input> <kept output> <library folder>
#include "app/Leftovers.h"
#include "engine/LumoAVConverter.h"
#include "platform/FpuControl.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Platform::TFpuControlScope fpu;
  QCoreApplication app(argc, argv);
  TLumoAVConverter converter;
  UseReplacementRecord(converter);
  if (!converter.LoadAVLibrary(argv[3], true)) return 3;
  std::atomic<bool> writing{false};
  converter.SetProgressInterval(100);
  converter.SetOnProgress([&writing](int, int, int, int, float, float, int64_t ACurrentSize, int) {
    if (ACurrentSize <= 0) return;
    writing = true;
    for (;;) ::pause();  // the job's worker thread stops here, its output half written
  });
  TInputOptions in;
  in.ExtOptions = "re=1";  // at the clip's own pace, so that the job is still running
  const int index = converter.AddInputFile(argv[1], &in);
  TOutputOptions out;
  InitOutputOptions(out);
  if (index < 0 || !converter.SetOutputFile(index, argv[2], &out)) return 4;
  converter.Start(1);
  while (!writing) ::usleep(1000);
  std::puts("converting");
  std::fflush(stdout);
  for (;;) ::pause();
}
