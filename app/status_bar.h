#pragma once
// A status bar that shows one line of simple text. The text sits in a label of its
// own, so that nothing passing over the window (tool tips, menus) can wipe it.

#include <QLabel>
#include <QStatusBar>

class StatusBarControl : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBarControl(QWidget* parent = nullptr) : QStatusBar(parent), text_(new QLabel(this)) {
        setSizeGripEnabled(false);
        addWidget(text_, 1);
    }
    QString SimpleText() const { return text_->text(); }
    void setSimpleText(const QString& text) { text_->setText(text); }

private:
    QLabel* text_;
};
