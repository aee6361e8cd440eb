// Saving the frame on screen to a file the user names, in the type chosen in the
// Save dialog.

#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "export/format_tables.h"
#include "export/image_file.h"
#include "video/video_file.h"

#include <QLineEdit>

#include <exception>

using namespace framesift;

void frmmain::cmdSavePictureAs_Click() {
    if (!VideoLoaded) return;
    // The picture of the frame whose number the name carries: during playback the
    // frame on screen moves on while the dialog is open.
    const VideoFrame picture = FrameBuffer;
    const QString input = txtFile->text();
    if (input.size() < 4) return;
    // The input path without its last four characters (the dot and a three-letter
    // extension), so the dialog opens in the video's folder.
    CommonDialog->FileName = input.left(input.size() - 4) + QStringLiteral(" Frame") +
                             QString::number(VideoFileIn->CurrentFrame());
    CommonDialog->DialogTitle = QStringLiteral("Save Picture To File");
    CommonDialog->CancelError = true;
    CommonDialog->Filter = QString::fromStdString(saveDialogFilter());
    // The type offered first is the one chosen last in this dialog, or in the open
    // dialog, which shares it. Qt's dialog asks before it replaces a file.
    try {
        CommonDialog->ShowSave();
    } catch (const DialogCancelled&) {
        return;
    }
    const QString fileName = CommonDialog->FileName;
    if (fileName.isEmpty()) return;
    // The type decides the format, whatever extension the name has, if any.
    const PictureFormatRow* row = saveDialogFormatAt(CommonDialog->FilterIndex);
    if (!row) return;
    try {
        ImageFile1->save(row->format, picture, fileName.toStdString());
    } catch (const std::exception& e) {
        MsgBox(this, QStringLiteral("The frame could not be saved.\n\n") + QString::fromUtf8(e.what()), MsgButtons::Ok,
               MsgIcon::Critical);
    }
}
