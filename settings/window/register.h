#pragma once
// CRegister: a small hierarchical key/value store with the shape of a registry.
//
// Every root key is one JSON file in the store folder (the user's configuration
// folder unless a test points it elsewhere). A key path names nested keys separated
// by backslashes; key names and value names are matched without regard to case.
// Values are texts, kept exactly as given. The object holds no state: every call
// reads the file, does its work and, for changes, replaces the file atomically.

#include <QString>
#include <QStringList>
#include <cstdint>

namespace framesift {

using RegRoot = std::uint32_t;

// The root keys. Each has its own file; an unknown root refuses every operation.
inline constexpr RegRoot HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr RegRoot HKEY_CURRENT_USER = 0x80000001u;
inline constexpr RegRoot HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr RegRoot HKEY_USERS = 0x80000003u;

class CRegister {
public:
    // The value `sKey` of the key `sSection` below `regHKEY`, or `sDefault` when the
    // key or value is missing, the value is empty, or the store cannot be read.
    // "*" names the key's unnamed value.
    QString REGGetSetting(RegRoot regHKEY, QString sSection, QString sKey, QString sDefault);

    // Stores `sValue` as the value `sKey` of the key `sSection`, creating the key when
    // needed. A value spelled with other letter cases is replaced. Returns false, and
    // changes nothing, when the store cannot be written.
    bool REGSaveSetting(RegRoot regHKEY, QString sSection, QString sKey, QString sValue);

    // Deletes the value `sKey` of the key `sSection`; with an empty `sKey`, deletes the
    // key named by `sSection` itself (untrimmed; it must have no sub-keys).
    bool REGDeleteSetting(RegRoot regHKEY, QString sSection, QString sKey);

    // Names of the direct sub-keys of `strPath` (untrimmed), sorted without regard
    // to case; empty when the key does not exist.
    QStringList GetAllKeys(const RegRoot& HKEY, const QString& strPath);

    // Where the store files live. Tests point this at a temporary folder; an empty
    // folder restores the default, "framesift" in the user's configuration folder.
    static void SetStoreFolder(const QString& folder);
    static QString StoreFolder();
    // The file that holds `root`, or "" for an unknown root.
    static QString StoreFile(RegRoot root);

private:
    static QString TrimKeyPath(QString path);
};

}  // namespace framesift
