// Saving the frame on screen into the output folder, and extracting every frame of
// the video there.

#include "app/main_window.h"
#include "app/message_box.h"
#include "app/user_input.h"
#include "app/status_bar.h"
#include "export/atomic_file.h"
#include "export/export_messages.h"
#include "export/format_tables.h"
#include "export/frame_paths.h"
#include "export/image_file.h"
#include "export/picture_pipeline.h"
#include "skin/window/skin_element.h"
#include "video/video_file.h"
#include "video/window/video_view.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWindow>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

using namespace framesift;

namespace {

// Shows how far an extraction has got while it keeps the event loop waiting: a
// few times a second the preview, the status line and a progress bar in the
// status bar are painted at once. In between the frame step leaves the preview
// alone, since drawing a frame (converting it, copying it) would cost about as
// much as decoding it.
class ExtractionProgress {
public:
    ExtractionProgress(frmmain& w, FrameNumber total)
        : w_(w), total_(total), bar_(new QProgressBar), gap_(new QWidget) {
        bar_->setObjectName(QStringLiteral("ExtractionProgress"));
        bar_->setRange(0, total);
        bar_->setTextVisible(true);
        bar_->setAlignment(Qt::AlignCenter);
        // Just wide enough for its longest text: the status line beside it keeps the
        // frame's time and number.
        const QString widest = QStringLiteral("Extracting frame %1 of %1").arg(total);
        bar_->setFixedWidth(bar_->fontMetrics().horizontalAdvance(widest) + 16);
        w.StatusBar->addPermanentWidget(bar_.get());
        // As far from the window's right edge as the status line's text is from its left.
        gap_->setFixedWidth(4);
        w.StatusBar->addPermanentWidget(gap_.get());
        // The skin may draw clickable elements over the status bar's right end. They
        // could not answer a click before the extraction ends anyway, so they make
        // room for the bar and the status line meanwhile.
        const QRect line = w.StatusBar->geometry();
        for (SkinElement* e : w.findChildren<SkinElement*>())
            if (!e->isHidden() && e->geometry().intersects(line)) {
                e->hide();
                covered_.push_back(e);
            }
        // Placed now: the event loop that would lay it out does not run meanwhile.
        if (QLayout* layout = w.StatusBar->layout()) layout->activate();
    }
    ~ExtractionProgress() {  // the status bar lets go of a deleted widget
        for (const QPointer<SkinElement>& e : covered_)
            if (e) e->show();
    }
    ExtractionProgress(const ExtractionProgress&) = delete;
    ExtractionProgress& operator=(const ExtractionProgress&) = delete;

    // Frame `n` of the total is about to be saved; it is on screen in FrameBuffer.
    void passing(FrameNumber n) {
        const auto now = Clock::now();
        if (now < next_) return;
        // A few times a second looks alive. Each time costs about 10 ms for a 1080p
        // frame (converting it, painting the window), so more would show in the
        // extraction's own time.
        next_ = now + std::chrono::milliseconds(300);
        bar_->setFormat(QStringLiteral("Extracting frame %1 of %2").arg(n).arg(total_));
        bar_->setValue(n - 1);
        w_.VideoView1->DrawFrame(w_.FrameBuffer);
        w_.repaint();
    }

private:
    using Clock = std::chrono::steady_clock;
    frmmain& w_;
    FrameNumber total_;
    std::unique_ptr<QProgressBar> bar_;
    std::unique_ptr<QWidget> gap_;
    std::vector<QPointer<SkinElement>> covered_;
    Clock::time_point next_{};
};

// Input that comes while an extraction keeps the window busy was aimed at controls
// that were disabled then, or at a window that could not answer. A click on
// "play" would start playback, a second click on "Extract all frames" would bring
// the overwrite question, a click on the slider would seek. It is dropped, all but
// the two ways of asking to stop: Esc, and a request to close the window. The
// extraction lets the event loop run now and then (the window repaints, moves and
// answers the window manager), and asks the user at its next picture.
class BusyInput : public QObject {
public:
    explicit BusyInput(frmmain& w) : w_(w) { qApp->installEventFilter(this); }
    ~BusyInput() override { qApp->removeEventFilter(this); }
    BusyInput(const BusyInput&) = delete;
    BusyInput& operator=(const BusyInput&) = delete;

    // Runs the event loop's pending work, at most every few dozen milliseconds:
    // often enough for the window to stay alive, rarely enough to cost nothing
    // beside the decoding. True when the user has asked to stop since the last
    // question.
    bool poll() {
        const auto now = Clock::now();
        if (now >= next_) {
            next_ = now + std::chrono::milliseconds(40);
            QCoreApplication::processEvents();
        }
        return stopAsked_;
    }

    // Asks whether to stop. After a "No" the extraction goes on; a close asked for
    // still comes at its end, as a close during an extraction always did.
    bool askStop() {
        asking_ = true;
        const bool yes = MsgBox(&w_, QStringLiteral("Stop extracting? The pictures written so far stay."),
                                MsgButtons::YesNo, MsgIcon::Question) == MsgResult::Yes;
        asking_ = false;
        stopAsked_ = false;
        return yes;
    }

    // Takes in what the window system holds for the program, drops its input and
    // lets input through again. Before the controls come back and before a message
    // box opens.
    void end() {
        QGuiApplication::sync();  // a round trip: input sent before now has come in
        QCoreApplication::processEvents();
        qApp->removeEventFilter(this);
    }
    // Whether the user asked to close a window meanwhile.
    bool closeAsked() const { return closeAsked_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The question's own box takes its input; the window under it is blocked.
        if (asking_ && event->type() != QEvent::Close && event->type() != QEvent::Timer) return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && !key->isAutoRepeat()) stopAsked_ = true;
            return true;
        }
        case QEvent::Close:
            // The window system's request, not a widget's own close; the question's
            // box may be closed as any box.
            if (watched->isWindowType() && !(asking_ && watched != w_.windowHandle())) {
                closeAsked_ = true;
                stopAsked_ = true;
                return true;
            }
            return false;
        case QEvent::Timer:
            // Playback and interval capture tick no frames into the extraction; they
            // go on once it is over, as they did before it.
            return watched == w_.Timer1 || watched == w_.Timer2;
        default:
            return IsUserInput(event->type());
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    frmmain& w_;
    Clock::time_point next_{};
    bool asking_ = false;
    bool stopAsked_ = false;
    bool closeAsked_ = false;
};

// The closing of an extraction: every button back, the capture button as the
// check box left it off, and the first frame on screen. The buttons come first:
// moving the slider reads a frame, which can fail.
void endExtraction(frmmain& w) {
    w.play->setEnabled(true);
    w.Command1->setEnabled(false);
    w.Command2->setEnabled(true);
    w.SetEnabled(frmmain::Group::ExtractionLocks, true);
    w.Slider1->setValue(0);
}

}  // namespace

void frmmain::Command4_Click() {
    SetEnabled(Group::SavingLocks, false);
    const std::string outputFolder = txtOutPath->text().toStdString();
    const PictureFormatRow* row = folderFormatAt(cmbFormat->currentIndex());
    const FrameNumber frame = VideoFileIn->CurrentFrame();
    const std::string input = txtFile->text().toStdString();
    const std::string folder = videoFolder(outputFolder, input);
    if (!folderExists(folder)) createFolder(folder);
    if (!row) return;  // no format chosen: the folder only
    const std::string fileName = frameFileName(outputFolder, input, frame, row->extension);
    // An extraction has the pictures written beside its decoding; a save of its
    // own is on disk when it returns.
    if (pictures_)
        pictures_->write(row->format, FrameBuffer, fileName);
    else
        ImageFile1->save(row->format, FrameBuffer, fileName);
}

void frmmain::Command3_Click() {
    NextCaptureFrame = 1;
    SetEnabled(Group::ExtractionLocks, false);
    if (txtFile->text().isEmpty()) {
        MsgBox(this, kNoInput);
        SetEnabled(Group::ExtractionLocks, true);
        return;
    }
    // The box keeps the name of a file that was refused, with nothing open.
    if (!VideoLoaded) {
        MsgBox(this, kNoVideo);
        endExtraction(*this);
        return;
    }
    // A sound file opens, but has nothing to extract.
    if (VideoFileIn->FrameCount() <= 0) {
        MsgBox(this, NoFramesMessage(txtFile->text()), MsgButtons::Ok, MsgIcon::Information);
        endExtraction(*this);
        return;
    }

    // Every frame from the first. Moving the slider seeks only when its value
    // changes, and it can stand at 0 with a later frame on screen (early in
    // playback, after frame steps); a position the user chose and not yet sought
    // is overtaken too.
    userSeekDue_ = false;
    Slider1->setValue(0);
    if (VideoFileIn->FrameCount() > 0 && VideoFileIn->CurrentFrame() != 1) {
        VideoFileIn->SeekTime(0);
        ShowCurrentFrame();
    }

    const QString outputFolder = txtOutPath->text();
    if (!QFileInfo(outputFolder).isDir()) {
        MsgBox(this, kNoOutputFolder);
        endExtraction(*this);
        return;
    }
    // A base name such as ".." would put the pictures beside other folders.
    std::string folder;
    try {
        folder = videoFolder(outputFolder.toStdString(), txtFile->text().toStdString());
    } catch (const WriteError& e) {
        MsgBox(this, QString::fromUtf8(e.what()));
        endExtraction(*this);
        return;
    }
    if (folderExists(folder)) {
        if (MsgBox(this, QStringLiteral("Do you want to overwrite the existing folder?"), MsgButtons::YesNo,
                   MsgIcon::Question, QString(), MsgDefault::Second) != MsgResult::Yes) {
            SetEnabled(Group::ActionsButCapture, true);
            Command1->setEnabled(false);
            return;
        }
        // What an extraction killed half-way left there; the user's own files stay.
        removeStaleTemporaryFiles(folder, std::chrono::system_clock::now());
    }

    // The same frames whether the folder is new or not: Frame1 to FrameN, each
    // written over any picture of that name.
    SetEnabled(Group::ExtractionWriting, false);
    const FrameNumber n = VideoFileIn->FrameCount();
    std::optional<QString> failure;
    int written = 0;
    std::vector<FrameNumber> saved;  // the numbers of the frames handed to the writer
    bool stopped = false;            // the user stopped it
    BusyInput busy(*this);
    {
        PicturePipeline pictures(PicturePipeline::anyFailure);
        std::optional<ExtractionProgress> progress;
        if (n > 0) progress.emplace(*this, n);
        pictures_ = &pictures;
        previewHeld_ = true;
        struct Release {
            frmmain& w;
            ~Release() {
                w.pictures_ = nullptr;
                w.previewHeld_ = false;
            }
        } release{*this};
        try {
            for (extractionCounter = 0; extractionCounter < n; ++extractionCounter) {
                // Damaged pictures are skipped on reading, so a video can end before
                // the index's count does; what it holds has been written by then.
                // With none skipped, the file was cut or changed after it was opened:
                // the frames it no longer holds are missing, and the user is told.
                if (FrameBuffer.empty()) {
                    if (VideoFileIn->SkippedPictures() == 0)
                        failure = FrameNotDecodedMessage(txtFile->text(), extractionCounter + 1);
                    break;
                }
                progress->passing(extractionCounter + 1);
                saved.push_back(VideoFileIn->CurrentFrame());
                Command4_Click();
                // Stopped once the picture under way is handed over: it is written
                // whole, as every picture before it.
                if (busy.poll() && busy.askStop()) {
                    stopped = true;
                    break;
                }
                cmdNextFrame_Click();
            }
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // Every picture handed over is complete before the buttons come back. A
        // picture that failed was handed over before whatever stopped the loop, so
        // its failure is the one to tell.
        pictures.finish();
        if (const WriteError* e = pictures.failure()) failure = QString::fromUtf8(e->what());
        written = pictures.written();
    }
    busy.end();
    if (failure) {
        MsgBox(this, QStringLiteral("The extraction stopped after %1 of %2 frames.\n\n").arg(written).arg(n) + *failure,
               MsgButtons::Ok, MsgIcon::Critical);
    } else if (VideoFileIn->SkippedPictures() > 0) {
        // Damaged pictures were skipped, as the reading goes on past them: the
        // user learns once, at the end, which frames the folder lacks.
        // A stopped extraction lacks only the damaged frames before where it stopped.
        const FrameNumber last = stopped && !saved.empty() ? saved.back() : n;
        std::vector<FrameNumber> missing;
        std::size_t next = 0;
        for (FrameNumber f = 1; f <= last; ++f) {
            while (next < saved.size() && saved[next] < f) ++next;
            if (next == saved.size() || saved[next] != f) missing.push_back(f);
        }
        if (!missing.empty())
            MsgBox(this, SkippedFramesMessage(txtFile->text(), missing, written), MsgButtons::Ok, MsgIcon::Warning);
    }
    endExtraction(*this);
    if (busy.closeAsked()) QTimer::singleShot(0, this, &QWidget::close);
}
