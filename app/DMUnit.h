// TDM: the converter's data module. It holds the job list's row icons and runs the update check:
// fetch the signed update list, check it as the updater will (signature, version, names), and
// on the user's word hand over to the updater. No server can hold the check longer than
// CheckTimeout, and the wait window of an interactive check can be closed to abandon it.
#pragma once

#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <string>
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

  // Puts right an install that a crash interrupted, then runs the silent check when CheckUpdate
  // is on.
  void DataModuleCreate();
  void DataModuleDestroy() {}

  // One check; interactive checks show the wait window and a message for every outcome.
  void CheckForUpdate(bool AInteractive);
  // Downloads the update list and its signature; true only for a verified list whose version
  // is above the installed one.
  bool IsNewerVersionAvailable();
  // Fetches one address into one local file: a fresh temporary file beside it (a failure to
  // create it raises), renamed over the name when the request has ended, so that a link at the
  // name is replaced, never followed. The bytes received stay there also when the request
  // failed. False when the request failed.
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
  // The longest time that one check (the list and its signature) may take, in milliseconds.
  int CheckTimeout = 12000;

private:
  void OfferUpdate();
  bool Fetch(const QString& AURL, const QString& AFileName, std::string* ABytes);
  int RemainingCheckTime() const;

  QVector<QIcon> FViewImageList;
  bool FExitRequested = false;
  bool FChecking = false;
  bool FAbandoned = false;
  QElapsedTimer FCheckClock;
  QPointer<QWidget> FWaitWindow;
};

extern TDM* DM;
