#pragma once
// The one way the program asks or tells the user something in a message box.
// Tests install a handler that answers in place of the user, so no test ever
// waits on a real modal box.

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

namespace framesift {

enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgIcon { None, Critical, Warning, Information, Question };
enum class MsgResult { Ok, Cancel, Yes, No };
// Which button Enter presses: the first (Ok, Yes) or the second (Cancel, No).
enum class MsgDefault { First, Second };

struct MsgBoxRequest {
    QWidget* parent = nullptr;
    QString prompt;
    MsgButtons buttons = MsgButtons::Ok;
    MsgIcon icon = MsgIcon::None;
    QString title;  // already resolved: the application title when none was given
    MsgDefault defaultButton = MsgDefault::First;
};

// Shows `prompt` modally over `parent` and returns the button pressed. An empty
// `title` means the application title.
MsgResult MsgBox(QWidget* parent, const QString& prompt, MsgButtons buttons = MsgButtons::Ok,
                 MsgIcon icon = MsgIcon::None, const QString& title = QString(),
                 MsgDefault defaultButton = MsgDefault::First);

// Gives Qt's message box the request's text, title, icon and buttons, as MsgBox
// does before it shows the box, and makes it at least as wide as its caption
// needs (MsgBoxCaptionWidth). Esc answers with the last button (Cancel, No) where
// there are two.
void PrepareMsgBox(QMessageBox& box, const MsgBoxRequest& request);

// The width a box needs so that the window manager shows `title` whole: the
// caption's text in a bold face a little larger than the program's, and room for
// the frame's icon and buttons beside it.
int MsgBoxCaptionWidth(const QString& title);

// Replaces the real box; an empty handler restores it.
using MsgBoxHandler = std::function<MsgResult(const MsgBoxRequest&)>;
void SetMsgBoxHandler(MsgBoxHandler handler);

}  // namespace framesift
