#include "settings/window/register.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "export/atomic_file.h"
#include "export/picture_writer.h"

namespace framesift {

namespace {

QString& storeFolderOverride() {
    static QString folder;
    return folder;
}

// One key: its sub-keys and its values, in the order the file gave them. Names are
// looked up without regard to case; a hand-edited file may hold two spellings of one
// name, in which case the first one counts.
struct NamedKey;
struct Node {
    std::vector<NamedKey> keys;
    std::vector<std::pair<QString, QString>> values;

    Node* key(const QString& name);
    Node& makeKey(const QString& name);
    const QString* value(const QString& name) const;
    bool removeValue(const QString& name);
};
// A struct rather than a pair, and the members above defined only below it: clang
// makes neither of a type that is not yet complete.
struct NamedKey {
    QString name;
    Node node;
};

Node* Node::key(const QString& name) {
    for (auto& [n, node] : keys)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return &node;
    return nullptr;
}
Node& Node::makeKey(const QString& name) {
    if (Node* k = key(name)) return *k;
    keys.push_back({name, Node{}});
    return keys.back().node;
}
const QString* Node::value(const QString& name) const {
    for (auto& [n, v] : values)
        if (n.compare(name, Qt::CaseInsensitive) == 0) return &v;
    return nullptr;
}
bool Node::removeValue(const QString& name) {
    return std::erase_if(values, [&](const auto& p) { return p.first.compare(name, Qt::CaseInsensitive) == 0; }) > 0;
}

// The file stores the unnamed value under the empty name.
QString valueName(const QString& sKey) { return sKey == QLatin1String("*") ? QString() : sKey; }

Node fromJson(const QJsonObject& obj) {
    Node node;
    const QJsonObject keys = obj.value(QLatin1String("keys")).toObject();
    for (auto it = keys.begin(); it != keys.end(); ++it)
        if (it->isObject()) node.keys.push_back({it.key(), fromJson(it->toObject())});
    const QJsonObject values = obj.value(QLatin1String("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Texts are what we write; a hand-written number or truth value reads as its
        // text, anything else as absent.
        if (it->isString())
            node.values.emplace_back(it.key(), it->toString());
        else if (it->isDouble() || it->isBool())
            node.values.emplace_back(it.key(), it->toVariant().toString());
    }
    return node;
}

QJsonObject toJson(const Node& node) {
    QJsonObject obj;
    if (!node.keys.empty()) {
        QJsonObject keys;
        for (auto& [n, k] : node.keys) keys.insert(n, toJson(k));
        obj.insert(QLatin1String("keys"), keys);
    }
    if (!node.values.empty()) {
        QJsonObject values;
        for (auto& [n, v] : node.values) values.insert(n, v);
        obj.insert(QLatin1String("values"), values);
    }
    return obj;
}

// The whole tree of one root. `readable` is false when a file exists that cannot be
// read, or is too large to be a store: then nothing may be written over it, or its
// settings would be lost. A file that reads but holds no sense is taken as empty
// and may be replaced.
struct Store {
    Node root;
    bool readable = true;
};

// Settings take a few kilobytes. A file far larger is no store of ours, and a
// device that never ends (a link to /dev/zero) must not be read until memory runs
// out: both count as unreadable.
constexpr qint64 kMaxStoreBytes = 4 << 20;

std::optional<Store> loadStore(RegRoot root) {
    const QString path = CRegister::StoreFile(root);
    if (path.isEmpty()) return std::nullopt;
    Store store;
    const QFileInfo info(path);
    if (!info.exists()) return store;
    store.readable = false;
    if (!info.isFile() || info.size() > kMaxStoreBytes) return store;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return store;
    const QByteArray bytes = file.read(kMaxStoreBytes + 1);  // bounded, should the file grow meanwhile
    if (bytes.size() > kMaxStoreBytes || file.error() != QFileDevice::NoError) return store;
    store.readable = true;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (doc.isObject()) store.root = fromJson(doc.object());
    return store;
}

bool writeStore(RegRoot root, const Store& store) {
    if (!store.readable) return false;
    const QString path = CRegister::StoreFile(root);
    const QFileInfo info(path);
    // A store file made read-only refuses writes, as a protected key would; the
    // owner bit is checked too, so that the refusal holds for every user.
    if (info.exists() && (!info.isWritable() || !(info.permissions() & QFileDevice::WriteOwner)))
        return false;
    if (!QDir().mkpath(info.absolutePath())) return false;
    // Written whole to a new file that then takes the name, so that a full disk or
    // a crash leaves the old store as it was. A store reached through a link is
    // replaced where it lies, and keeps its permissions.
    const QString target = info.exists() ? info.canonicalFilePath() : path;
    AtomicWrite how;
    how.durable = true;
    struct stat st {};
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) how.mode = st.st_mode & 07777;
    const QByteArray bytes = QJsonDocument(toJson(store.root)).toJson(QJsonDocument::Indented);
    try {
        writeFileAtomically(QFile::encodeName(target).toStdString(),
                            {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())}, how);
    } catch (const WriteError&) {
        return false;
    }
    return true;
}

// Walks `path` (already split) from `node`; null when a key is missing.
Node* findKey(Node& node, const QStringList& path) {
    Node* at = &node;
    for (const QString& name : path)
        if (!(at = at->key(name))) return nullptr;
    return at;
}

// Splits a key path into key names. An empty path is the root itself; an empty name
// inside a path (a doubled, leading or trailing separator) makes the path invalid.
std::optional<QStringList> splitPath(const QString& path) {
    if (path.isEmpty()) return QStringList{};
    QStringList names = path.split(QLatin1Char('\\'));
    for (const QString& n : names)
        if (n.isEmpty()) return std::nullopt;
    return names;
}

}  // namespace

QString CRegister::TrimKeyPath(QString path) {
    if (path.startsWith(QLatin1Char('\\'))) path.remove(0, 1);
    if (path.endsWith(QLatin1Char('\\'))) path.chop(1);
    return path;
}

QString CRegister::REGGetSetting(RegRoot regHKEY, QString sSection, QString sKey, QString sDefault) {
    auto store = loadStore(regHKEY);
    if (!store || !store->readable) return sDefault;
    const auto path = splitPath(TrimKeyPath(sSection));
    if (!path) return sDefault;
    Node* key = findKey(store->root, *path);
    if (!key) return sDefault;
    const QString* value = key->value(valueName(sKey));
    if (!value || value->isEmpty()) return sDefault;
    return *value;
}

bool CRegister::REGSaveSetting(RegRoot regHKEY, QString sSection, QString sKey, QString sValue) {
    auto store = loadStore(regHKEY);
    if (!store) return false;
    const auto path = splitPath(TrimKeyPath(sSection));
    if (!path) return false;
    Node* key = &store->root;
    for (const QString& name : *path) key = &key->makeKey(name);
    const QString name = valueName(sKey);
    key->removeValue(name);
    key->values.emplace_back(name, sValue);
    return writeStore(regHKEY, *store);
}

bool CRegister::REGDeleteSetting(RegRoot regHKEY, QString sSection, QString sKey) {
    auto store = loadStore(regHKEY);
    if (!store) return false;
    if (!sKey.isEmpty()) {
        const auto path = splitPath(TrimKeyPath(sSection));
        Node* key = path ? findKey(store->root, *path) : nullptr;
        if (!key || !key->removeValue(valueName(sKey))) return false;
        return writeStore(regHKEY, *store);
    }
    // The key itself, by its path as given: a key that still has sub-keys stays.
    const auto path = splitPath(sSection);
    if (!path || path->isEmpty()) return false;
    QStringList parentPath = *path;
    const QString last = parentPath.takeLast();
    Node* parent = findKey(store->root, parentPath);
    Node* key = parent ? parent->key(last) : nullptr;
    if (!key || !key->keys.empty()) return false;
    std::erase_if(parent->keys, [&](const auto& p) { return &p.node == key; });
    return writeStore(regHKEY, *store);
}

QStringList CRegister::GetAllKeys(const RegRoot& HKEY, const QString& strPath) {
    QStringList names;
    auto store = loadStore(HKEY);
    if (!store || !store->readable) return names;
    const auto path = splitPath(strPath);
    Node* key = path ? findKey(store->root, *path) : nullptr;
    if (!key) return names;
    for (auto& [n, k] : key->keys) names << n;
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    return names;
}

void CRegister::SetStoreFolder(const QString& folder) { storeFolderOverride() = folder; }

QString CRegister::StoreFolder() {
    if (!storeFolderOverride().isEmpty()) return storeFolderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/framesift");
}

QString CRegister::StoreFile(RegRoot root) {
    const char* name = nullptr;
    switch (root) {
    case HKEY_CLASSES_ROOT: name = "classes_root"; break;
    case HKEY_CURRENT_USER: name = "current_user"; break;
    case HKEY_LOCAL_MACHINE: name = "local_machine"; break;
    case HKEY_USERS: name = "users"; break;
    default: return {};
    }
    return StoreFolder() + QLatin1Char('/') + QLatin1String(name) + QLatin1String(".json");
}

}  // namespace framesift
