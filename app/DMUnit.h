// TDM: the converter's data module. It holds the job list's row icons and runs the update check:
// fetch the signed update list, compare its version with the installed one, and on the user's
// word hand over to the updater.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QVector>

class TDM : public QObject {
  Q_OBJECT
public:
  // Creating the data module runs the silent update check when CheckUpdate is on; an error out
  // of it is shown and start-up goes on.
  explicit TDM(QObject* AOwner = nullptr);
  ~TDM() override;

  void DataModuleCreate();
  void DataModuleDestroy() {}

  // One check; interactive checks show the wait window and a message for every outcome.
  void CheckForUpdate(bool AInteractive);
  // Downloads the update list and its signature; true only for a verified list whose version
  // is above the installed one.
  bool IsNewerVersionAvailable();
  // Fetches one address into one local file (created empty first, replacing a file of that
  // name; a failure to create it raises). False when the request failed.
  bool DownloadFile(const QString& AURL, const QString& AFileName);
  QString ReadInstalledVersion();

  // 0 circling arrows, 1 a check mark (16 x 16).
  const QVector<QIcon>& ViewImageList() const { return FViewImageList; }

  // The folder that receives "Update.ini" and holds "Update.pub" and "vlUpdate"; the program
  // folder unless a test points it elsewhere.
  QString ProgramFolder;
  // True once an accepted update has asked the program to end.
  bool ExitRequested() const { return FExitRequested; }
  // Why the last list was not taken (download, signature); empty after a verified one.
  QString LastCheckError;

private:
  void OfferUpdate();

  QVector<QIcon> FViewImageList;
  bool FExitRequested = false;
};

extern TDM* DM;

// Release versions compare byte-wise as texts: a text that begins a longer one is smaller.
bool IsNewerVersion(const QString& ARelease, const QString& AInstalled);
