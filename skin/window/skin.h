#pragma once
// The skin: a UTF-8 text file of named sections. Each section is a Qt style sheet
// for the window or control skinned with its name, plus the clickable elements
// that the skin draws on a window skinned with it.
//
//   [Main Form]
//   /* style sheet comments as usual */
//   QPushButton { border-radius: 4px; }
//   @element help 388 565 48 18 help.png Help | Open the help page
//
// A line that holds only "[name]" opens the section `name`; every other line belongs
// to the section opened last. Lines before the first section are notes and may hold
// anything. Section names are matched exactly; a name given twice keeps its first
// section. A line starting with "@element" places an element: its name, left, top,
// width and height in pixels of the window's client area, a picture file (relative
// to the skin file's folder; "-" for none), then optionally a caption and, after
// "|", a tool tip. Pictures that a style sheet names with a relative url(...) are
// found in the skin file's folder too.
//
// A file that breaks these rules is malformed, and reading it fails naming the line:
// bytes that are not UTF-8 text, a section without a name, a "{" or a comment that
// a section leaves open, a "}" with nothing to close, a quoted text not closed on
// its line, an unknown "@" line, an element line that is incomplete, has a size or
// place that is not a plain number (or a size of 0), or repeats a name of its section.
// docs/skin.md describes the format for skin authors.

#include <QHash>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>

#include <stdexcept>

#include "skin/window/skin_element.h"

class QWidget;

namespace framesift {

// A malformed skin file: which file, which line, what is wrong there.
class SkinError : public std::runtime_error {
public:
    SkinError(const QString& file, int line, const QString& reason);
    const QString& file() const { return file_; }
    int line() const { return line_; }
    const QString& reason() const { return reason_; }

private:
    QString file_;
    int line_;
    QString reason_;
};

// A clickable element as its "@element" line in the skin file defines it.
struct SkinElementLine {
    QString name;
    QRect place;      // in the window's client area, pixels
    QString picture;  // path of the picture; "" for none
    QString caption;
    QString toolTip;
};

class SkinFile {
public:
    // Reads the text of a skin file. `fileName` names the file in errors, and the
    // elements' pictures are found relative to its folder. Throws SkinError when
    // the text is malformed.
    static SkinFile Parse(const QString& text, const QString& fileName = QString());
    // The same from the file's bytes, which must be UTF-8 text (a byte order mark is
    // allowed) without NUL characters.
    static SkinFile Read(const QByteArray& bytes, const QString& fileName);

    bool contains(const QString& section) const { return sections_.contains(section); }
    // The section's style sheet, without its element lines.
    QString section(const QString& name) const { return sections_.value(name); }
    QList<SkinElementLine> elements(const QString& section) const { return elements_.value(section); }
    QStringList names() const { return order_; }

private:
    QHash<QString, QString> sections_;
    QHash<QString, QList<SkinElementLine>> elements_;
    QStringList order_;
};

// The skin object a window owns. A window handle here is the widget itself.
class Skin : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Reads the skin file, replacing what was loaded before. A file that is missing,
    // is not a regular file, is far too large or cannot be read leaves the skin
    // empty, so that windows keep the plain look; returns whether it was read. A
    // malformed file throws SkinError (the skin is then empty too).
    bool LoadSkin(const QString& path);
    // From now on `window` is drawn in the style of `section`, with the section's
    // elements on it (replacing the elements a skin put there before). An unknown
    // section leaves the widget as it is.
    void ApplySkin(QWidget* window, const QString& section);

    const SkinFile& file() const { return file_; }

signals:
    // The user clicked an element that this skin drew.
    void ButtonClick(SkinElement* element);

private:
    SkinFile file_;
};

// A malformed skin met while the program runs: tells the user which file and line,
// then ends the program.
void EndForSkinError(QWidget* parent, const SkinError& error);

}  // namespace framesift
