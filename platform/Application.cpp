/*
 * Process-wide helpers built on Qt: environment and locale setup around the application object, a
 * title and folder taken from the running program's file, a queued exit, and a detached launch of
 * an executable.
 */
#include "platform/Application.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcess>
#include <clocale>

namespace Platform {

void PreferXcbPlatform() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
}

void FixNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

QString TitleFromProgramName(const QString& AFileName) {
  QString name = QFileInfo(AFileName).fileName();
  // The cut is at the first dot, so "MYTOOL.BIN.EXE" becomes "MYTOOL", then "Mytool"; a name with
  // no dot stays whole, and the first character keeps its case.
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return name;
}

QString ApplicationTitle() { return TitleFromProgramName(QCoreApplication::applicationFilePath()); }

QString ProgramFolder() { return QCoreApplication::applicationDirPath() + u'/'; }

void RequestApplicationExit() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

bool StartProgram(const QString& AAbsolutePath) {
  const QFileInfo info(AAbsolutePath);
  // Relative paths, folders and files without execute permission are refused before any process
  // starts.
  if (!info.isAbsolute() || !info.isFile() || !info.isExecutable()) return false;
  return QProcess::startDetached(info.absoluteFilePath(), {}, info.absolutePath());
}

}  // namespace Platform
