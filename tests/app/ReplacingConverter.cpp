// Stands in for the converter in the kill tests: holds the converter's single-instance lock and
// replaces a kept output the way the program does (its jobs note their hidden files where the
// program notes them), says "converting" once the job has written part of the new output, and
// holds the job there until it is killed, or until a "g" on its standard input lets the job go
// on; then it says "the job finished" or "the job did not finish" once the job has been freed,
// and ends.
//   ReplacingConverter <input> <kept output> <library folder>
#include "app/Leftovers.h"
#include "engine/LumoAVConverter.h"
#include "platform/FpuControl.h"
#include "platform/SingleInstance.h"
#include "shared/PublicFunctionUnit.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdio>
#include <future>
#include <unistd.h>

namespace {

// Blocks the job's worker thread until the test says "g"; forever when it never does.
void HoldUntilToldToGoOn() {
  char c = 0;
  if (::read(STDIN_FILENO, &c, 1) == 1 && c == 'g') return;
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  Platform::TFpuControlScope fpu;
  Platform::TNamedMutex instance(ConverterLockName, SettingsFolder());
  if (!instance.TryAcquire()) return 5;
  QCoreApplication app(argc, argv);
  TLumoAVConverter converter;
  UseReplacementRecord(converter);
  if (!converter.LoadAVLibrary(argv[3], true)) return 3;
  std::atomic<bool> writing{false}, held{false};
  converter.SetProgressInterval(100);
  converter.SetOnProgress([&](int, int, int, int, float, float, int64_t ACurrentSize, int) {
    if (ACurrentSize <= 0 || held.exchange(true)) return;
    writing = true;
    HoldUntilToldToGoOn();  // the job's worker thread stops here, its output half written
  });
  std::promise<bool> ended;
  converter.SetOnTerminate([&ended](int AIndex, bool AFinished) {
    if (AIndex == 0) ended.set_value(AFinished);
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
  const bool finished = ended.get_future().get();
  converter.ClearInputFiles();  // the job's clean-up settles its output
  std::puts(finished ? "the job finished" : "the job did not finish");
  std::fflush(stdout);
  return 0;
}
