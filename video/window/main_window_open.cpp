// Opening a video in the main window and showing the frame at the read position.

#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/status_bar.h"
#include "skin/window/skin_label.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QTimer>

#include <type_traits>
#include <utility>

using namespace framesift;

// The window's frame numbers and counters are the engine's type, so they hold any
// count it reports.
static_assert(std::is_same_v<FrameNumber, decltype(std::declval<VideoFile&>().FrameCount())> &&
              std::is_same_v<FrameNumber, decltype(std::declval<VideoFile&>().CurrentFrame())>);

void frmmain::cmdFile_Click() {
    // Pressing the button stops playback and capture even if the dialog is cancelled.
    // From here on a cancel or a failure ends the handler quietly (see its connection).
    Timer1->stop();
    Timer2->stop();
    CommonDialog->FileName = QString();
    CommonDialog->DialogTitle = QStringLiteral("Open Video File");
    CommonDialog->CancelError = true;
    CommonDialog->Filter = QStringLiteral(
        "All files (*.*)|*.*|AVI Files (*.avi)|*.avi|Mpeg files (*.mpg, *.mpeg)|*.mpg; *.mpeg|"
        "Windows Media files (*.wmv, *.asf)|*.wmv; *.asf|Quick Time Files (*.mov, *.qt)|*.mov; *.qt|");
    CommonDialog->ShowOpen();
    if (!CommonDialog->FileName.isEmpty()) {
        txtFile->setText(CommonDialog->FileName);
        LoadVideo();
    }
}

// A drop counts only when "   Browse" would: not while playing or capturing (the
// timers run), nor while an export holds the button. One local file, not a folder,
// as the open dialog would give.
QString frmmain::DroppedFile(const QMimeData* data) const {
    if (Timer1->isActive() || Timer2->isActive() || !cmdFile->isEnabled()) return {};
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
    const QString path = urls.front().toLocalFile();
    if (!QFileInfo(path).isFile()) return {};
    return path;
}

void frmmain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void frmmain::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // A failure while opening ends quietly, as after the open dialog.
    RunHandler([this, path] { OpenDroppedFile(path); }, OnError::EndQuietly);
}

void frmmain::OpenDroppedFile(const QString& path) {
    txtFile->setText(path);
    LoadVideo();
}

void frmmain::LoadVideo() {
    if (VideoLoaded) {
        VideoLoaded = false;
        VideoFileIn->CloseFile();
    }
    Slider1->setValue(0);
    const std::string path = txtFile->text().toStdString();
    if (!VideoFile::IsVideoFile(path)) {
        VideoLoaded = false;
        MsgBox(this, QStringLiteral("Specified file is not a video file or format is not supported"));
        return;
    }
    VideoFileIn->OpenFile(path);
    if (VideoFileIn->HasVideo()) {
        LabelFrameWidth->setText(QStringLiteral("Frame Width: ") + QString::number(VideoFileIn->FrameWidth()));
        LabelFrameHeight->setText(QStringLiteral("Frame Height: ") + QString::number(VideoFileIn->FrameHeight()));
        LabelFrameCount->setText(QStringLiteral("Frame Count: ") + QString::number(VideoFileIn->FrameCount()));
    }
    const bool hasAudio = VideoFileIn->HasAudio();
    const bool hasVideo = VideoFileIn->HasVideo();
    if (!hasAudio && !hasVideo) {
        VideoFileIn->CloseFile();
        MsgBox(this, QStringLiteral("Input video file has not video and audio tracks"), MsgButtons::Ok,
               MsgIcon::Critical);
        return;
    }
    VideoLoaded = true;
    ShowCurrentFrame();
}

void frmmain::ShowCurrentFrame() {
    if (!VideoLoaded) return;
    FrameBuffer = VideoFileIn->ReadFrame();
    if (FrameBuffer.empty()) {
        StatusBar->setSimpleText(QStringLiteral("no Picture"));
        VideoView1->Clear();
        return;
    }
    const int t = VideoFileIn->CurrentTime();
    const FrameNumber n = VideoFileIn->CurrentFrame();
    StatusBar->setSimpleText(FrameStatus(t, n));
    if (!previewHeld_) VideoView1->DrawFrame(FrameBuffer);
}

QString frmmain::FrameStatus(int time, FrameNumber frame) {
    return QStringLiteral("Current Time: ") + QString::number(time) + QStringLiteral("ms    Current Frame: ") +
           QString::number(frame);
}

// The preview's size mode is the number that starts the chosen entry. The frame
// is not read again: the view redraws the one it has.
void frmmain::ComboVideoSize_Click() {
    const QString text = ComboVideoSize->currentText();
    if (text.isEmpty()) return;
    VideoView1->setSizeMode(text.left(1).toInt());
}
