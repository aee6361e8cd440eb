#include "app/caption_fit.h"

#include "skin/window/skin_element.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

namespace framesift {

namespace {

// What the frame of a group takes beside its title: the style's indent and the
// title's padding on both sides.
constexpr int kGroupTitleFrame = 30;

// Marks a control whose font FitCaption made smaller.
constexpr char kShrunk[] = "framesift_caption_shrunk";

}  // namespace

bool CaptionFits(const QWidget* control) {
    const QFontMetrics fm(control->font());
    if (const auto* b = qobject_cast<const QPushButton*>(control)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        return fm.horizontalAdvance(QString(b->text()).remove(QLatin1Char('&'))) <= room.width();
    }
    if (const auto* l = qobject_cast<const QLabel*>(control)) {
        if (l->text().isEmpty()) return true;
        // A notice wraps: all its lines within the label's height.
        if (l->wordWrap()) return l->heightForWidth(l->width()) <= l->height();
        const QStringList lines = l->text().split(QLatin1Char('\n'));
        const QRect room = l->contentsRect();
        for (const QString& line : lines)
            if (fm.horizontalAdvance(line) > room.width()) return false;
        // A pixel or two of the descent may overhang: no letter is cut by it.
        return fm.height() * lines.size() <= room.height() + 2;
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(control))
        return g->title().isEmpty() || fm.horizontalAdvance(g->title()) + kGroupTitleFrame <= g->width();
    if (const auto* e = qobject_cast<const SkinElement*>(control))
        return e->text().isEmpty() || e->sizeHint().width() <= e->width();
    return true;
}

void FitCaption(QWidget* control) {
    if (!qobject_cast<QPushButton*>(control) && !qobject_cast<QLabel*>(control) &&
        !qobject_cast<QGroupBox*>(control) && !qobject_cast<SkinElement*>(control))
        return;
    // A font given here before is taken back: the caption may have become shorter.
    // Fonts the program set for other reasons stay.
    if (control->property(kShrunk).toBool()) {
        control->setFont(QFont());
        control->setProperty(kShrunk, false);
    }
    control->ensurePolished();
    if (CaptionFits(control)) return;
    QFont font = control->font();
    control->setProperty(kShrunk, true);
    for (int size = QFontInfo(font).pixelSize() - 1; size >= kSmallestCaptionPixels; --size) {
        font.setPixelSize(size);
        control->setFont(font);
        if (CaptionFits(control)) return;
    }
}

void FitCaptions(QWidget* window) {
    for (QWidget* c : window->findChildren<QWidget*>()) FitCaption(c);
}

}  // namespace framesift
