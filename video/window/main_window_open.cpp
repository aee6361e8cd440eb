// Opening a video in the main window and showing the frame at the read position.

#include "app/common_dialog.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/status_bar.h"
#include "app/user_input.h"
#include "skin/window/skin_label.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <thread>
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
    // The file manager's drag ends only when this handler returns: opening the file
    // (which may ask or refuse in a message box) waits for the event loop, so the
    // drop is finished first. A failure while opening ends quietly, as after the
    // open dialog.
    QTimer::singleShot(0, this,
                       [this, path] { RunHandler([this, path] { OpenDroppedFile(path); }, OnError::EndQuietly); });
}

void frmmain::OpenDroppedFile(const QString& path) {
    txtFile->setText(path);
    LoadVideo();
}

namespace {

// What an opening on its thread and the waiting window share.
struct Opening {
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};  // of the frame table's scan, when one runs
    std::promise<std::unique_ptr<VideoFile>> result;
};

// The window's input while an opening makes it wait. What needs the video (play,
// the slider, the exports) could not act before the opening ends, and is dropped,
// as during an extraction. What asks for something else gets through as a cancel:
// closing the window, "   Browse" (by mouse or key) or a drop of another file, and
// Esc; the window then does what was asked once the opening has let go.
class OpeningInput : public QObject {
public:
    enum class After { Nothing, Close, Browse, Open };

    OpeningInput(frmmain& w, Opening& job) : w_(w), job_(job) { qApp->installEventFilter(this); }
    ~OpeningInput() override { qApp->removeEventFilter(this); }
    OpeningInput(const OpeningInput&) = delete;
    OpeningInput& operator=(const OpeningInput&) = delete;

    // Takes in what the window system holds for the program, dropping its input,
    // before the controls answer again.
    void end() {
        QGuiApplication::sync();
        QCoreApplication::processEvents();
        qApp->removeEventFilter(this);
    }

    After after() const { return after_; }
    const QString& droppedFile() const { return dropped_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->isAutoRepeat()) return true;
            if (key->key() == Qt::Key_Escape) cancel(After::Nothing);
            const bool pressesButton =
                key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (pressesButton && QApplication::focusWidget() == w_.cmdFile) cancel(After::Browse);
            return true;
        }
        case QEvent::MouseButtonRelease: {
            // The window system's click reaches the window first, then the control
            // under it: it is judged (and dropped) there.
            if (watched->isWindowType()) return false;
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (watched == w_.cmdFile && mouse->button() == Qt::LeftButton &&
                w_.cmdFile->rect().contains(mouse->position().toPoint()))
                cancel(After::Browse);
            return true;
        }
        case QEvent::Drop: {
            // Whichever control it lands on: the window takes the file as a whole.
            auto* drop = static_cast<QDropEvent*>(event);
            const QString path = w_.DroppedFile(drop->mimeData());
            if (!path.isEmpty()) {
                drop->acceptProposedAction();
                dropped_ = path;
                cancel(After::Open);
            }
            return true;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return !watched->isWindowType();
        case QEvent::Close:
            // The window system's request to close the window, not a widget's own close.
            if (watched->isWindowType() && watched == w_.windowHandle()) {
                cancel(After::Close);
                return true;
            }
            return false;
        case QEvent::Timer:
            return watched == w_.Timer1 || watched == w_.Timer2;
        default:
            return IsUserInput(event->type());
        }
    }

private:
    void cancel(After after) {
        job_.cancel = true;
        // A close outweighs whatever else was asked; otherwise the last request counts.
        if (after_ != After::Close) after_ = after;
    }

    frmmain& w_;
    Opening& job_;
    After after_ = After::Nothing;
    QString dropped_;
};

}  // namespace

std::unique_ptr<VideoFile> frmmain::OpenWhileAlive(const std::string& path, bool& isVideo) {
    auto job = std::make_shared<Opening>();
    std::future<std::unique_ptr<VideoFile>> result = job->result.get_future();
    std::thread([job, path, open = OpenVideo] {
        try {
            job->result.set_value(open(path, job->cancel, [job](int percent) { job->percent = percent; }));
        } catch (...) {
            job->result.set_exception(std::current_exception());
        }
    }).detach();
    // The check reads the file's start while the opening is under way. After it, a
    // Matroska film's walk from block header to block header would look like one
    // read through the whole file to the system, which then reads all of it (5 s
    // instead of 1 s for an hour of 1080p).
    VideoFrame first;
    isVideo = VideoFile::IsVideoFile(path, &first);
    if (!isVideo) {
        job->cancel = true;
        KeepCancelledOpening(std::move(result));
        return nullptr;
    }
    if (result.wait_for(OpeningPatience) == std::future_status::ready) return result.get();

    // A long one: the frame table is being read from the whole file. The window
    // shows the first picture and how far the opening has come, and stays alive.
    // Whatever ends it but success (a cancel, a failure) takes the picture and its
    // size away again: they are of no open video.
    struct Shown {
        frmmain& w;
        bool keep = false;
        ~Shown() {
            if (keep) return;
            w.VideoView1->Clear();
            w.StatusBar->setSimpleText(QString());
            w.LabelFrameWidth->setText(QStringLiteral("Frame Width:"));
            w.LabelFrameHeight->setText(QStringLiteral("Frame Height:"));
        }
    } shown{*this};
    OpeningInput input(*this, *job);
    if (!first.empty()) {
        LabelFrameWidth->setText(QStringLiteral("Frame Width: ") + QString::number(first.width()));
        LabelFrameHeight->setText(QStringLiteral("Frame Height: ") + QString::number(first.height()));
        if (!previewHeld_) VideoView1->DrawFrame(first);
    }
    LabelFrameCount->setText(QStringLiteral("Frame Count:"));
    QEventLoop loop;
    QTimer tick;
    auto look = [&] {
        if (job->cancel || result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            loop.quit();
            return;
        }
        StatusBar->setSimpleText(QStringLiteral("Indexing %1 %").arg(job->percent.load()));
    };
    QObject::connect(&tick, &QTimer::timeout, &loop, look);
    look();
    tick.start(40);
    if (!job->cancel) loop.exec();
    tick.stop();
    input.end();

    if (!job->cancel) {
        std::unique_ptr<VideoFile> opened = result.get();
        shown.keep = true;
        return opened;
    }
    // Cancelled: the opening winds down on its own thread and lets its file go.
    KeepCancelledOpening(std::move(result));
    switch (input.after()) {
    case OpeningInput::After::Close:
        QTimer::singleShot(0, this, &QWidget::close);
        break;
    case OpeningInput::After::Browse:
        QTimer::singleShot(0, this, [this] { RunHandler(&frmmain::cmdFile_Click, OnError::EndQuietly); });
        break;
    case OpeningInput::After::Open:
        QTimer::singleShot(0, this, [this, file = input.droppedFile()] {
            RunHandler([this, file] { OpenDroppedFile(file); }, OnError::EndQuietly);
        });
        break;
    case OpeningInput::After::Nothing:
        break;
    }
    return nullptr;
}

void frmmain::KeepCancelledOpening(std::future<std::unique_ptr<VideoFile>> opening) {
    // Those that have ended are let go, so that a long session keeps only a few.
    std::erase_if(cancelledOpenings_, [](const std::future<std::unique_ptr<VideoFile>>& f) {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    cancelledOpenings_.push_back(std::move(opening));
}

void frmmain::WaitForCancelledOpenings() {
    // Each stops at its next look at the flag, within milliseconds; a file on a
    // stalled network share may take longer, and is not waited for past a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (auto& opening : cancelledOpenings_) opening.wait_until(until);
    cancelledOpenings_.clear();
}

void frmmain::LoadVideo() {
    if (VideoLoaded) {
        VideoLoaded = false;
        VideoFileIn->CloseFile();
    }
    Slider1->setValue(0);
    const std::string path = txtFile->text().toStdString();
    bool isVideo = false;
    std::unique_ptr<VideoFile> opened = OpenWhileAlive(path, isVideo);
    if (!isVideo) {
        VideoLoaded = false;
        MsgBox(this, QStringLiteral("Specified file is not a video file or format is not supported"));
        return;
    }
    if (!opened) return;  // the user cancelled it
    VideoFileIn = std::move(opened);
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
