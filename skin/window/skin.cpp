#include "skin/window/skin.h"

#include "app/app_env.h"
#include "app/message_box.h"
#include "skin/window/skin_element.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QWidget>

namespace framesift {

namespace {

QString errorText(const QString& file, int line, const QString& reason) {
    const QString where = QStringLiteral("line %1: %2").arg(line).arg(reason);
    return file.isEmpty() ? where : file + QStringLiteral(", ") + where;
}

// Follows the braces, comments and quoted texts of one section's style sheet, line
// by line, so that a section that leaves something open is caught at its end with
// the line where it was opened.
class StyleScanner {
public:
    StyleScanner(const QString& file) : file_(file) {}

    void scan(const QString& line, int lineNo) {
        QChar quote;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line[i];
            const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
            if (commentLine_) {
                if (c == u'*' && next == u'/') {
                    commentLine_ = 0;
                    ++i;
                }
            } else if (!quote.isNull()) {
                if (c == u'\\') ++i;
                else if (c == quote) quote = QChar();
            } else if (c == u'/' && next == u'*') {
                commentLine_ = lineNo;
                ++i;
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'{') {
                if (depth_++ == 0) openLine_ = lineNo;
            } else if (c == u'}') {
                if (depth_ == 0) throw SkinError(file_, lineNo, QStringLiteral("\"}\" without a \"{\" to close"));
                --depth_;
            }
        }
        if (!quote.isNull())
            throw SkinError(file_, lineNo, QStringLiteral("quoted text not closed on its line"));
    }

    bool inComment() const { return commentLine_ != 0; }
    bool inRule() const { return depth_ > 0; }
    int openLine() const { return openLine_; }

    // The section ends here: nothing may be left open.
    void finish() {
        if (commentLine_)
            throw SkinError(file_, commentLine_, QStringLiteral("comment \"/*\" never closed in its section"));
        if (depth_) throw SkinError(file_, openLine_, QStringLiteral("\"{\" never closed in its section"));
    }

private:
    QString file_;
    int depth_ = 0;
    int openLine_ = 0;
    int commentLine_ = 0;  // the line that opened the comment we are in; 0: none
};

// "@element name left top width height picture [caption] [| tool tip]"
SkinElementLine parseElement(const QString& line, int lineNo, const QString& file) {
    static const QRegularExpression form(QStringLiteral(
        R"(^@element\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)(?:\s+(.*))?$)"));
    const QRegularExpressionMatch m = form.match(line);
    if (!m.hasMatch())
        throw SkinError(file, lineNo,
                        QStringLiteral("an element needs a name, left, top, width, height and a picture (or \"-\")"));
    int v[4];
    static const char* const what[] = {"left", "top", "width", "height"};
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    for (int i = 0; i < 4; ++i) {
        const QString text = m.captured(2 + i);
        if (!digits.match(text).hasMatch())
            throw SkinError(file, lineNo,
                            QStringLiteral("the element's %1 \"%2\" is not a whole number of pixels (0 to 99999)")
                                .arg(QLatin1String(what[i]), text));
        v[i] = text.toInt();
    }
    if (v[2] == 0 || v[3] == 0) throw SkinError(file, lineNo, QStringLiteral("the element has no size"));

    SkinElementLine e;
    e.name = m.captured(1);
    e.place = QRect(v[0], v[1], v[2], v[3]);
    const QString picture = m.captured(6);
    if (picture != QLatin1String("-")) {
        e.picture = QDir::isAbsolutePath(picture) || file.isEmpty()
                        ? picture
                        : QFileInfo(file).absoluteDir().filePath(picture);
    }
    const QString rest = m.captured(7);
    const qsizetype bar = rest.indexOf(QLatin1Char('|'));
    e.caption = (bar < 0 ? rest : rest.left(bar)).trimmed();
    if (bar >= 0) e.toolTip = rest.mid(bar + 1).trimmed();
    return e;
}

// Pictures named in a style sheet, like those of elements, are found relative to
// the skin file's folder (Qt would look in the working folder).
QString resolvePictures(const QString& line, const QString& file) {
    if (file.isEmpty() || !line.contains(QLatin1String("url("))) return line;
    static const QRegularExpression url(QStringLiteral(R"(url\(\s*(["']?)([^"')]+)\1\s*\))"));
    const QDir folder = QFileInfo(file).absoluteDir();
    QString out;
    qsizetype last = 0;
    for (const QRegularExpressionMatch& m : url.globalMatch(line)) {
        const QString path = m.captured(2).trimmed();
        if (path.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(path)) continue;
        out += line.mid(last, m.capturedStart() - last);
        out += QStringLiteral("url(\"%1\")").arg(folder.filePath(path));
        last = m.capturedEnd();
    }
    return out + line.mid(last);
}

}  // namespace

SkinError::SkinError(const QString& file, int line, const QString& reason)
    : std::runtime_error(errorText(file, line, reason).toStdString()), file_(file), line_(line), reason_(reason) {}

SkinFile SkinFile::Parse(const QString& text, const QString& fileName) {
    SkinFile skin;
    QString current;
    bool inSection = false;
    bool keep = false;  // false while inside a repeated section, which is checked but not kept
    QString body;
    QList<SkinElementLine> elements;
    StyleScanner scanner(fileName);

    auto endSection = [&] {
        if (!inSection) return;
        scanner.finish();
        if (keep) {
            skin.sections_.insert(current, body.trimmed());
            skin.elements_.insert(current, elements);
            skin.order_ << current;
        }
        body.clear();
        elements.clear();
        scanner = StyleScanner(fileName);
    };

    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const int lineNo = int(i + 1);
        QString line = lines[i];
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const QString t = line.trimmed();
        if (t.size() >= 2 && t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) {
            endSection();
            current = t.mid(1, t.size() - 2);
            if (current.trimmed().isEmpty())
                throw SkinError(fileName, lineNo, QStringLiteral("section without a name"));
            inSection = true;
            keep = !skin.sections_.contains(current);
            continue;
        }
        if (!inSection) continue;  // notes
        if (t.startsWith(QLatin1Char('@')) && !scanner.inComment()) {
            if (scanner.inRule())
                throw SkinError(fileName, lineNo,
                                QStringLiteral("\"@\" line inside the style rule opened on line %1")
                                    .arg(scanner.openLine()));
            if (!t.startsWith(QLatin1String("@element")) ||
                (t.size() > 8 && !t[8].isSpace()))
                throw SkinError(fileName, lineNo,
                                QStringLiteral("unknown line \"%1\"; only \"@element\" lines start with \"@\"")
                                    .arg(t.section(QRegularExpression(QStringLiteral("\\s")), 0, 0)));
            SkinElementLine e = parseElement(t, lineNo, fileName);
            for (const SkinElementLine& other : elements)
                if (other.name == e.name)
                    throw SkinError(fileName, lineNo,
                                    QStringLiteral("a second element named \"%1\" in this section").arg(e.name));
            elements << e;
            continue;
        }
        scanner.scan(line, lineNo);
        if (!body.isEmpty()) body += QLatin1Char('\n');
        body += resolvePictures(line, fileName);
    }
    endSection();
    return skin;
}

SkinFile SkinFile::Read(const QByteArray& bytes, const QString& fileName) {
    // Decoded line by line, so that a byte that is not UTF-8 is found on its line.
    QString text;
    text.reserve(bytes.size());
    int lineNo = 1;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        if (line.contains('\0')) throw SkinError(fileName, lineNo, QStringLiteral("a NUL byte: not a text file"));
        // Stateless: a sequence cut off at the line's end is an error, not a carry.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString decoded = utf8.decode(line);
        if (utf8.hasError()) throw SkinError(fileName, lineNo, QStringLiteral("bytes that are not UTF-8 text"));
        text += decoded;
        if (end < bytes.size()) text += QLatin1Char('\n');
        start = end + 1;
        ++lineNo;
    }
    return Parse(text, fileName);
}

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
    file_ = SkinFile::Read(bytes, path);
    return true;
}

void Skin::ApplySkin(QWidget* window, const QString& section) {
    if (!window || !file_.contains(section)) return;
    window->setStyleSheet(file_.section(section));
    // The old elements leave the window at once but are deleted later: this may run
    // from a click on one of them.
    for (SkinElement* old : window->findChildren<SkinElement*>(Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    for (const SkinElementLine& line : file_.elements(section)) {
        auto* e = new SkinElement(line.name, window);
        e->setGeometry(line.place);
        e->setText(line.caption);
        e->setToolTip(line.toolTip);
        e->setAccessibleName(line.caption.isEmpty() ? line.name : line.caption);
        // A picture that is missing or unreadable leaves the caption alone.
        const QPixmap picture = line.picture.isEmpty() ? QPixmap() : QPixmap(line.picture);
        const bool hasPicture = !picture.isNull();
        if (hasPicture) {
            // Sharper pictures beside it ("name@2x.png", "@3x") serve screens
            // scaled that far, where the small one would be blown up blurred; a
            // screen scaled by one and a half takes the largest, smoothly shrunk.
            QIcon icon(picture);
            const QFileInfo file(line.picture);
            for (int scale : {2, 3}) {
                QPixmap sharper(file.path() + '/' + file.completeBaseName() + '@' + QString::number(scale) + "x." +
                                file.suffix());
                if (sharper.isNull()) continue;
                sharper.setDevicePixelRatio(1);
                icon.addPixmap(sharper);
                if (scale == 3)
                    icon.addPixmap(sharper.scaled(picture.size() * 3 / 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            }
            e->setIcon(icon);
            e->setIconSize(picture.size().boundedTo(line.place.size()));
        }
        e->setToolButtonStyle(!hasPicture                 ? Qt::ToolButtonTextOnly
                              : line.caption.isEmpty() ? Qt::ToolButtonIconOnly
                                                       : Qt::ToolButtonTextBesideIcon);
        connect(e, &SkinElement::clicked, this, [this, e] { emit ButtonClick(e); });
        e->raise();
        e->show();
    }
}

void EndForSkinError(QWidget* parent, const SkinError& error) {
    MsgBox(parent, QStringLiteral("The skin file is damaged:\n") + QString::fromStdString(error.what()),
           MsgButtons::Ok, MsgIcon::Critical);
    EndProgram(1);
}

}  // namespace framesift
