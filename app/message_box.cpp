#include "app/message_box.h"

#include "app/app_env.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace framesift {

namespace {
MsgBoxHandler& handler() {
    static MsgBoxHandler h;
    return h;
}

// The window a box asked for over `parent` belongs to on the screen: the nearest
// of `parent` and its ancestors that is on screen; null when none is (start-up).
QWidget* onScreenOwner(QWidget* parent) {
    for (QWidget* w = parent ? parent->window() : nullptr; w;
         w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w->isVisible()) return w;
    return nullptr;
}

// A box that is not the child of the window it opens over, yet stands centred on
// it: the box of a window that is not on screen yet (the About window, which
// tells of a missing skin file before it shows). Being no child, it takes no
// style sheet from that window: a box about the skin is drawn without it.
class CentredBox : public QMessageBox {
public:
    explicit CentredBox(QWidget* over) : over_(over) {
        if (!over) return;
        // The window manager keeps it above that window, as a child box would be.
        setWindowModality(Qt::ApplicationModal);
        winId();
        if (QWindow* w = windowHandle()) w->setTransientParent(over->windowHandle());
    }

protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);  // sizes the box to its text
        if (over_) move(over_->frameGeometry().center() - rect().center());
    }

private:
    QPointer<QWidget> over_;
};
}  // namespace

void SetMsgBoxHandler(MsgBoxHandler h) { handler() = std::move(h); }

MsgResult MsgBox(QWidget* parent, const QString& prompt, MsgButtons buttons, MsgIcon icon,
                 const QString& title, MsgDefault defaultButton) {
    const MsgBoxRequest req{parent, prompt, buttons, icon, title.isEmpty() ? AppTitle() : title, defaultButton};
    if (handler()) return handler()(req);

    // Qt centres a box on its parent. A window that is not on screen yet cannot
    // place it: the window it opens over does; at start-up the screen's centre.
    std::optional<QMessageBox> child;
    std::optional<CentredBox> centred;
    QMessageBox* box;
    if (parent && parent->isVisible())
        box = &child.emplace(parent);
    else
        box = &centred.emplace(onScreenOwner(parent));
    PrepareMsgBox(*box, req);
    switch (box->exec()) {
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::Ok;
    }
}

int MsgBoxCaptionWidth(const QString& title) {
    // Window managers draw captions in their own font, commonly bold and somewhat
    // larger than an application's text; openbox's default theme puts an icon left
    // of the caption and three buttons right of it, each some 20 pixels with its
    // gap, inside a frame border. Measured with a margin for the unknown theme.
    QFont font = QApplication::font();
    font.setBold(true);
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(font.pixelSize() * 5 / 4, 13));
    else
        font.setPointSizeF(std::max(font.pointSizeF() * 1.25, 10.0));
    constexpr int kFrameRoom = 4 * 26 + 24;  // icon, three buttons, borders and gaps
    return QFontMetrics(font).horizontalAdvance(title) + kFrameRoom;
}

void PrepareMsgBox(QMessageBox& box, const MsgBoxRequest& req) {
    box.setWindowTitle(req.title);
    box.setText(req.prompt);
    switch (req.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    QMessageBox::StandardButton first = QMessageBox::Ok, second = QMessageBox::NoButton;
    switch (req.buttons) {
    case MsgButtons::Ok: break;
    case MsgButtons::OkCancel: second = QMessageBox::Cancel; break;
    case MsgButtons::YesNo:
        first = QMessageBox::Yes;
        second = QMessageBox::No;
        break;
    }
    box.setStandardButtons(first | second);
    const QMessageBox::StandardButton last = second != QMessageBox::NoButton ? second : first;
    box.setDefaultButton(req.defaultButton == MsgDefault::Second ? last : first);
    box.setEscapeButton(last);
    // QMessageBox sizes itself to its text and buttons, ignoring a minimum width;
    // an empty item across its grid widens it to what the caption needs.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int caption = MsgBoxCaptionWidth(req.title);
        const QMargins m = grid->contentsMargins();
        grid->addItem(new QSpacerItem(caption - m.left() - m.right(), 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

}  // namespace framesift
