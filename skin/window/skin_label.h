#pragma once
// A label that the skin draws: SkinForm gives it the "Label" section. Plain
// labels keep the look of their window.

#include "app/caption_fit.h"

#include <QLabel>

class SkinLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // The program fills some labels while it runs (a video's frame count): the
    // new text fits as the first did.
    void setText(const QString& text) {
        QLabel::setText(text);
        framesift::FitCaption(this);
    }
};
