#include "app/path_box.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

PathBox::PathBox(QWidget* parent) : QLineEdit(parent) {
    // The whole path, also on the disabled box: Qt shows tool tips there too.
    connect(this, &QLineEdit::textChanged, this, &QLineEdit::setToolTip);
}

QRect PathBox::textRect() const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    // Qt's line edit keeps two pixels of its own on either side of the text and one
    // above and below.
    return contents.marginsRemoved(margins).adjusted(2, 1, -2, -1);
}

QString PathBox::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideLeft, textRect().width());
}

void PathBox::paintEvent(QPaintEvent* event) {
    // While the box is edited it is an ordinary line edit, with a cursor and
    // scrolling; only the box at rest is drawn shortened.
    if (hasFocus() || fontMetrics().horizontalAdvance(text()) <= textRect().width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    // Where Qt's line edit puts its text, so the box looks the same shortened or not.
    const QRect r = textRect();
    const QFontMetrics metrics = fontMetrics();
    const int top = r.y() + (r.height() - metrics.height() + 1) / 2;
    painter.drawText(QPoint(r.x(), top + metrics.ascent()), shownText());
}
