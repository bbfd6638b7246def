/*
 * Maps registry-style keys onto per-organisation QSettings files in user scope. SplitKey turns a
 * key into an organisation and a slash-separated group. OpenKey stores those two in FOrganization
 * and FGroup. Each value operation then opens a fresh QSettings for that organisation and puts the
 * group in front of the value name. Until an OpenKey succeeds, HasCurrentKey is false: reads and
 * writes throw ERegistryException and ValueExists returns false. Every typed value is stored as
 * text: booleans as "1" or "0", integers in decimal.
 */
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace Platform {

namespace {

QString Text(const char* AFormat, const QString& AName) { return QString::fromLatin1(AFormat).arg(AName); }

// Always throws; the name is put in place of "%1" in the format.
[[noreturn]] void Fail(const char* AFormat, const QString& AName) {
  throw ERegistryException(Text(AFormat, AName).toStdString());
}

// The one format choice, so that KeyFile, KeyExists, the reads and the writes all address the same
// file for an organisation.
QSettings::Format Format() { return QSettings::NativeFormat; }

}  // namespace

// Empty parts are skipped, so a leading "\" or a doubled separator does not count. Example:
// "\Software\Org\A\B" gives Organization "Org" and Group "A/B". "Software" is matched in any case.
// A key with fewer than two parts, or with another first part, comes back with Valid false.
TRegistry::TKeyPath TRegistry::SplitKey(const QString& AKey) {
  QStringList parts = AKey.split(u'\\', Qt::SkipEmptyParts);
  TKeyPath path;
  if (parts.size() < 2 || parts[0].compare(u"Software", Qt::CaseInsensitive) != 0) return path;
  path.Organization = parts[1];
  path.Group = parts.mid(2).join(u'/');
  path.Valid = true;
  return path;
}

QString TRegistry::KeyFile(const QString& AKey) {
  const TKeyPath path = SplitKey(AKey);
  return path.Valid ? QSettings(Format(), QSettings::UserScope, path.Organization).fileName() : QString();
}

bool TRegistry::KeyExists(const QString& AKey) const {
  const TKeyPath path = SplitKey(AKey);
  if (!path.Valid) return false;
  QSettings s(Format(), QSettings::UserScope, path.Organization);
  if (!QFileInfo::exists(s.fileName())) return false;
  if (path.Group.isEmpty()) return true;
  // childGroups is relative to the group entered last, so each level is looked for under the one
  // before it.
  const QStringList groups = path.Group.split(u'/');
  for (const QString& g : groups) {
    if (!s.childGroups().contains(g)) return false;
    s.beginGroup(g);
  }
  return true;
}

bool TRegistry::OpenKey(const QString& AKey, bool ACanCreate) {
  // Closed first, so that a failed open leaves no current key behind.
  CloseKey();
  const TKeyPath path = SplitKey(AKey);
  if (!path.Valid) return false;
  if (!KeyExists(AKey)) {
    if (!ACanCreate) return false;
    // Creating a key only makes the settings file and its folder. The subgroups come into being
    // when a value is first written under them.
    const QString file = QSettings(Format(), QSettings::UserScope, path.Organization).fileName();
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) return false;
    QFile f(file);
    // Append mode leaves any existing content of the file as it is.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
    f.close();
  }
  FOrganization = path.Organization;
  FGroup = path.Group;
  return true;
}

void TRegistry::CloseKey() {
  FOrganization.clear();
  FGroup.clear();
}

QString TRegistry::FullName(const QString& AName) const {
  // Example: group "A/B" and name "X" give "A/B/X"; with no group the name is used as it is.
  return FGroup.isEmpty() ? AName : FGroup + u'/' + AName;
}

bool TRegistry::ValueExists(const QString& AName) const {
  if (!HasCurrentKey()) return false;
  return QSettings(Format(), QSettings::UserScope, FOrganization).contains(FullName(AName));
}

QString TRegistry::ReadString(const QString& AName) const {
  if (!HasCurrentKey()) Fail("Invalid data type for '%1'", AName);
  // A missing value reads as an invalid QVariant and throws, just like a value of the wrong type.
  const QVariant v = QSettings(Format(), QSettings::UserScope, FOrganization).value(FullName(AName));
  // An unquoted text with commas reads back as a list: that is not a plain text value.
  if (!v.isValid() || v.typeId() == QMetaType::QStringList) Fail("Invalid data type for '%1'", AName);
  return v.toString();
}

int TRegistry::ReadInteger(const QString& AName) const {
  // Goes through ReadString, so a missing value or a list value throws the same message.
  const QString text = ReadString(AName);
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  // Strict: no blanks, no fraction, no hex; the value must fit 32 bits.
  if (!ok || text.isEmpty() || text.trimmed() != text || text.startsWith(u'+'))
    Fail("Invalid data type for '%1'", AName);
  return value;
}

// Any non-zero integer is true: "2" gives true, "0" gives false, and text such as "yes" throws.
bool TRegistry::ReadBool(const QString& AName) const { return ReadInteger(AName) != 0; }

void TRegistry::Write(const QString& AName, const QString& AText) {
  if (!HasCurrentKey()) Fail("Failed to set data for '%1'", AName);
  QSettings s(Format(), QSettings::UserScope, FOrganization);
  s.setValue(FullName(AName), AText);
  // Synced and checked here, so that a file that cannot be written throws now.
  s.sync();
  if (s.status() != QSettings::NoError) Fail("Failed to set data for '%1'", AName);
}

// Stored as "1" or "0" so that ReadBool, which reads through ReadInteger, accepts it.
void TRegistry::WriteBool(const QString& AName, bool AValue) { Write(AName, AValue ? QStringLiteral("1") : QStringLiteral("0")); }

void TRegistry::WriteInteger(const QString& AName, int AValue) { Write(AName, QString::number(AValue)); }

void TRegistry::WriteString(const QString& AName, const QString& AValue) { Write(AName, AValue); }

}  // namespace Platform
