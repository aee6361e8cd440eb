#pragma once
// A label that the skin draws: SkinForm gives it the "Label" section. Plain
// labels keep the look of their window.

#include <QLabel>

class SkinLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
