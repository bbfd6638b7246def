// TRegistry-like access to the current user's settings. The key "\Software\<Org>[\Sub]" is the
// settings file of <Org> (the registry key on Windows, ~/.config/<Org>.conf here). A fresh
// QSettings per operation, so that each program sees what the other one wrote.
#pragma once

#include <QString>
#include <stdexcept>

namespace Platform {

class ERegistryException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
public:
  // Opens AKey; with ACanCreate a missing key is created. False when it can be neither.
  bool OpenKey(const QString& AKey, bool ACanCreate);
  bool OpenKeyReadOnly(const QString& AKey) { return OpenKey(AKey, false); }
  bool KeyExists(const QString& AKey) const;
  void CloseKey();
  bool HasCurrentKey() const { return !FOrganization.isEmpty(); }
  // The file that holds AKey (whether it exists or not); empty for a key outside "\Software".
  static QString KeyFile(const QString& AKey);

  bool ValueExists(const QString& AName) const;
  // Typed reads throw "Invalid data type for '%s'" when the stored data is not of the type.
  bool ReadBool(const QString& AName) const;
  int ReadInteger(const QString& AName) const;
  QString ReadString(const QString& AName) const;
  // Writes throw "Failed to set data for '%s'" when the data cannot be stored.
  void WriteBool(const QString& AName, bool AValue);
  void WriteInteger(const QString& AName, int AValue);
  void WriteString(const QString& AName, const QString& AValue);

private:
  struct TKeyPath {
    QString Organization;
    QString Group;
    bool Valid = false;
  };
  static TKeyPath SplitKey(const QString& AKey);
  QString FullName(const QString& AName) const;
  void Write(const QString& AName, const QString& AText);

  QString FOrganization;
  QString FGroup;
};

}  // namespace Platform
