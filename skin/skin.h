#pragma once
// The skin: a text file of named sections, each a Qt style sheet.
//
//   [Button]
//   /* style sheet comments as usual */
//   QPushButton { border-radius: 4px; }
//
// A line that holds only "[name]" opens the section `name`; every other line belongs
// to the section opened last. Lines before the first section are ignored and may
// hold anything, such as notes about the skin. Section names are matched exactly.
// A name given twice keeps its first section.

#include <QObject>
#include <QHash>
#include <QString>

class QWidget;

namespace framesift {

class SkinFile {
public:
    static SkinFile Parse(const QString& text);
    bool contains(const QString& section) const { return sections_.contains(section); }
    QString section(const QString& name) const { return sections_.value(name); }
    QStringList names() const;

private:
    QHash<QString, QString> sections_;
    QStringList order_;
};

// The skin object a window owns. A window handle here is the widget itself.
class Skin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reads the skin file, replacing what was loaded before. A file that cannot be
    // read leaves the skin empty, so that windows keep the plain look. Returns
    // whether the file was read.
    bool LoadSkin(const QString& path);
    // From now on `window` is drawn in the style of `section`. An unknown section
    // leaves the widget as it is.
    void ApplySkin(QWidget* window, const QString& section);

    const SkinFile& file() const { return file_; }

private:
    SkinFile file_;
};

}  // namespace framesift
