#include "skin/skin.h"

#include <QFile>
#include <QFileInfo>
#include <QWidget>

namespace framesift {

SkinFile SkinFile::Parse(const QString& text) {
    SkinFile skin;
    QString current;
    bool inSection = false;
    bool keep = false;  // false while inside a repeated section
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString t = line.trimmed();
        if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            current = t.mid(1, t.size() - 2);
            inSection = true;
            keep = !skin.sections_.contains(current);
            if (keep) {
                skin.sections_.insert(current, QString());
                skin.order_ << current;
            }
            continue;
        }
        if (!inSection || !keep) continue;
        QString& body = skin.sections_[current];
        if (!body.isEmpty()) body += QLatin1Char('\n');
        body += line;
    }
    for (auto it = skin.sections_.begin(); it != skin.sections_.end(); ++it)
        *it = it->trimmed();
    return skin;
}

QStringList SkinFile::names() const { return order_; }

// A skin is a few kilobytes of style sheets. A file far larger is no skin, and a
// device that never ends (a link to /dev/zero) must not be read until memory runs
// out: both are taken as a skin that cannot be read.
constexpr qint64 kMaxSkinBytes = 4 << 20;

bool Skin::LoadSkin(const QString& path) {
    file_ = SkinFile();
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxSkinBytes) return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.read(kMaxSkinBytes + 1);  // bounded, should the file grow meanwhile
    if (bytes.size() > kMaxSkinBytes || f.error() != QFileDevice::NoError) return false;
    file_ = SkinFile::Parse(QString::fromUtf8(bytes));
    return true;
}

void Skin::ApplySkin(QWidget* window, const QString& section) {
    if (!window || !file_.contains(section)) return;
    window->setStyleSheet(file_.section(section));
}

}  // namespace framesift
