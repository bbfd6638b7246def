// Stands in for vlUpdate in the kill tests: the updater's own window and run in a program of its
// own, which says "stopped" on its standard output when its swap reaches the step named by its
// arguments and then waits there for the kill; "done" when the run has ended. Its message boxes
// are answered No and written out as "box <text>".
//   tst_stopping_updater <program folder> <step or "none"> <row> <"linked" | "refused">
// With "refused", every hard link fails with "Operation not permitted", as on FAT and exFAT.
#include "platform/HttpClient.h"
#include "platform/MessageBox.h"
#include "shared/FormBinding.h"
#include "updater/MainUnit.h"

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

const std::pair<TInstallStep, const char*> StepNames[] = {{TInstallStep::JournalWritten, "JournalWritten"},
                                                          {TInstallStep::BackupCopied, "BackupCopied"},
                                                          {TInstallStep::BackupMade, "BackupMade"},
                                                          {TInstallStep::Replaced, "Replaced"},
                                                          {TInstallStep::VersionWritten, "VersionWritten"}};

std::string StepName(TInstallStep AStep) {
  for (const auto& [step, name] : StepNames)
    if (step == AStep) return name;
  return {};
}

void Say(const std::string& ALine) {
  std::fputs((ALine + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string stopStep = argv[2];
  const int stopRow = std::atoi(argv[3]);
  const bool linksRefused = std::strcmp(argv[4], "refused") == 0;
  Platform::HttpGlobalInit();
  QApplication app(argc, argv);
  Platform::SetMessageBoxHook([](const Platform::TMessageBoxCall& ACall) {
    Say("box " + ACall.Text.toStdString());
    return Platform::mrNo;
  });
  TMainForm form(QString::fromLocal8Bit(argv[1]));
  form.OnInstallStep = [&](TInstallStep AStep, int ARow) {
    if (StepName(AStep) != stopStep || ARow != stopRow) return;
    Say("stopped");
    for (;;) ::pause();
  };
  if (linksRefused)
    form.LinkAt = [](int, const char*, int, const char*, int) {
      errno = EPERM;
      return -1;
    };
  form.LoadFileList();
  Guarded([&] { form.UpdateFiles(); });
  Say("done");
  return 0;
}
