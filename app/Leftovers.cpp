/*
 * Places the converter's record of hidden replacement files beside its settings file, has a
 * converter use it, and at start removes what that record lists before clearing updater leftovers.
 */
#include "app/Leftovers.h"

#include "engine/LumoAVConverter.h"
#include "platform/Registry.h"
#include "shared/PublicFunctionUnit.h"

#include <QFileInfo>

QString ReplacementRecordFile() {
  const QString settings = Platform::TRegistry::KeyFile(QString::fromLatin1(SettingsKey));
  if (settings.isEmpty()) return {};
  const QFileInfo file(settings);
  // The suffix after the last dot gives way to ".parts", so "/cfg/app.v2.ini" becomes
  // "/cfg/app.v2.parts".
  return file.absolutePath() + u'/' + file.completeBaseName() + QStringLiteral(".parts");
}

void UseReplacementRecord(TLumoAVConverter& AConverter) {
  AConverter.SetReplacementRecord(ReplacementRecordFile().toStdString());
}

void RemoveStartLeftovers(const QString& AProgramFolder) {
  // With no settings file the record path is empty and no recorded files are removed.
  if (const QString record = ReplacementRecordFile(); !record.isEmpty())
    TLumoAVConverter::RemoveRecordedReplacements(record.toStdString());
  RemoveUpdateLeftovers(AProgramFolder);
}
