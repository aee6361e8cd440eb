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
                 const QString& title) {
    const MsgBoxRequest req{parent, prompt, buttons, icon, title.isEmpty() ? AppTitle() : title};
    if (handler()) return handler()(req);

    // A window that is not on screen yet (start-up) cannot place the box; the
    // screen's centre then does.
    QMessageBox box(parent && parent->isVisible() ? parent : nullptr);
    box.setWindowTitle(req.title);
    box.setText(prompt);
    switch (icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Critical: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }
    switch (buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel: return MsgResult::Cancel;
    case QMessageBox::Yes: return MsgResult::Yes;
    case QMessageBox::No: return MsgResult::No;
    default: return MsgResult::Ok;
    }
}

}  // namespace framesift
