#include "app/message_box.h"

#include "app/app_env.h"

#include <QMessageBox>

namespace framesift {

namespace {
MsgBoxHandler& handler() {
    static MsgBoxHandler h;
    return h;
}
}  // namespace

void SetMsgBoxHandler(MsgBoxHandler h) { handler() = std::move(h); }

MsgResult MsgBox(QWidget* parent, const QString& prompt, MsgButtons buttons, MsgIcon icon,
                 const QString& title, MsgDefault defaultButton) {
    const MsgBoxRequest req{parent, prompt, buttons, icon, title.isEmpty() ? AppTitle() : title, defaultButton};
    if (handler()) return handler()(req);

    // A window that is not on screen yet (start-up) cannot place the box; the
    // screen's centre then does.
    QMessageBox box(parent && parent->isVisible() ? parent : nullptr);
    PrepareMsgBox(box, req);
    switch (box.exec()) {
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::Ok;
    }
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
}

}  // namespace framesift
