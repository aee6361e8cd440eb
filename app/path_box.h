#pragma once
// A box that shows a path it is never edited in: the window's input file and output
// folder boxes. A path too long for the box shows its end, the file or folder that
// matters, behind a leading ellipsis, cut between characters rather than mid-word
// at the box's border; the whole path stays the box's text and tool tip.

#include <QLineEdit>

class PathBox : public QLineEdit {
    Q_OBJECT
public:
    explicit PathBox(QWidget* parent = nullptr);

    // The text as the box shows it: the whole path, or its end behind "…".
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};
