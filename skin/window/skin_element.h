#pragma once
// A clickable element that the skin draws on a window: a small picture with an
// optional caption. The skin reports its clicks; the element only knows its name.

#include <QToolButton>

class SkinElement : public QToolButton {
    Q_OBJECT
public:
    SkinElement(const QString& name, QWidget* parent) : QToolButton(parent), name_(name) {
        setObjectName(name);
        setAutoRaise(true);
        setCursor(Qt::PointingHandCursor);
    }
    // The element's name as the skin file gives it.
    QString ElementName() const { return name_; }

private:
    QString name_;
};
