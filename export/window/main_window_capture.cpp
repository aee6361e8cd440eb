// Interval capture: the video runs at the pace of the capture timer, and the frame
// on screen goes into the output folder each time the frame number reaches the
// next capture number.

#include "app/main_window.h"
#include "app/message_box.h"
#include "export/export_messages.h"
#include "export/format_tables.h"
#include "export/frame_paths.h"
#include "export/image_file.h"
#include "video/video_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

using namespace framesift;

namespace {

const QString kNoInterval = QStringLiteral("please choose the time interval!");

// The number a text starts with, blanks anywhere in it skipped, reading up to the
// first other character: "20 frames             " gives 20, "" gives 0.
double leadingNumber(const QString& text) {
    QString digits;
    bool point = false;
    for (QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) continue;
        if (c.isDigit() && c.unicode() < 128) {
            digits += c;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            digits += c;
        } else {
            break;
        }
    }
    return digits.isEmpty() ? 0 : digits.toDouble();
}

// The capture number after frame `current`, kept within what a frame number holds.
FrameNumber nextCaptureAfter(FrameNumber current, double step) {
    const double next = std::floor(double(current) + step + 0.5);
    constexpr double top = std::numeric_limits<FrameNumber>::max();
    constexpr double bottom = std::numeric_limits<FrameNumber>::min();
    return FrameNumber(next > top ? top : next < bottom ? bottom : next);
}

// Marks a capture as under way for as long as it runs, its message boxes included.
class CaptureUnderWay {
public:
    explicit CaptureUnderWay(bool& flag) : flag_(flag), was_(std::exchange(flag, true)) {}
    ~CaptureUnderWay() { flag_ = was_; }
    CaptureUnderWay(const CaptureUnderWay&) = delete;
    CaptureUnderWay& operator=(const CaptureUnderWay&) = delete;

private:
    bool& flag_;
    bool was_;
};

}  // namespace

// One capture: called by the button, which starts the run, and by every due tick.
// Each call locks the window again, so the busy state holds for the whole run.
void frmmain::Command1_Click() {
    CaptureUnderWay underWay(capturing_);
    SetControlsEnabled(true);
    StopRequested = false;
    // Everything but the stop button.
    SetEnabled(Group::CaptureLocks, false);

    if (txtFile->text().isEmpty()) {
        MsgBox(this, kNoInput);
        SetEnabled(Group::CaptureLocks, true);
        return;
    }
    // The box keeps the name of a file that was refused while nothing is open: the
    // old picture would be saved under the new name, and a run would never reach
    // the end of a video. A name that cannot name a folder is refused here too,
    // before anything starts.
    if (!VideoLoaded) {
        MsgBox(this, kNoVideo);
        SetEnabled(Group::CaptureLocks, true);
        return;
    }
    try {
        checkVideoFolderName(txtOutPath->text().toStdString(), txtFile->text().toStdString());
    } catch (const WriteError& e) {
        MsgBox(this, QString::fromUtf8(e.what()));
        SetEnabled(Group::CaptureLocks, true);
        return;
    }
    if (Combo1->currentText().isEmpty()) {
        MsgBox(this, kNoInterval, MsgButtons::Ok, MsgIcon::Question, QString(), MsgDefault::Second);
        SetEnabled(Group::CaptureLocks, true);
        Slider1->setValue(0);
        Timer1->stop();
        return;
    }
    // The window stays locked: the stop button brings it back. During a run the
    // timer goes on, and each due capture says it again.
    if (!folderExists(txtOutPath->text().toStdString())) {
        MsgBox(this, kNoOutputFolder);
        return;
    }

    const std::string outputFolder = txtOutPath->text().toStdString();
    const PictureFormatRow* row = folderFormatAt(cmbFormat->currentIndex());
    const FrameNumber frame = VideoFileIn->CurrentFrame();
    Timer2->start();
    Timer1->stop();  // a playback in progress ends here

    const std::string input = txtFile->text().toStdString();
    try {
        const std::string folder = videoFolder(outputFolder, input);
        if (!folderExists(folder)) createFolder(folder);
        if (!row) return;  // no format chosen: the run goes on and writes nothing
        // The root folder's separator is not doubled in the names.
        const std::string nameFolder = outputFolder == "/" ? std::string() : outputFolder;
        ImageFile1->save(row->format, FrameBuffer, frameFileName(nameFolder, input, frame, row->extension));
    } catch (const WriteError& e) {
        // The output folder went away between the test and the write: that picture
        // is lost, the run goes on, as with a folder found missing above.
        if (!folderExists(outputFolder)) {
            MsgBox(this, kNoOutputFolder);
            return;
        }
        // A full or read-only disk, or anything else that refuses the picture: the
        // next ones would fail the same way. The run ends as the stop button ends it.
        MsgBox(this, QStringLiteral("Saving frames stopped.\n\n") + QString::fromUtf8(e.what()), MsgButtons::Ok,
               MsgIcon::Critical);
        cmdstop_Click();
        return;
    }
    // The raster format gives back the two Browse buttons during a run; pressing
    // either ends the run cleanly (the input one stops the timers).
    if (row->format == PictureFormat::Ras) {
        cmdFile->setEnabled(true);
        Command2->setEnabled(true);
    }
}

void frmmain::Timer2_Timer() {
    // A capture's message box is open: its window waits for an answer, and so does
    // the run.
    if (capturing_) return;
    CaptureUnderWay underWay(capturing_);

    if (StopRequested) {
        NextCaptureFrame = 1;
        Slider1->setValue(0);
        Timer2->stop();
        return;
    }
    CaptureStep = leadingNumber(Combo1->currentText()) + VideoFileIn->AudioExtraValue();
    // A capture is due once the frame has reached the capture number, also when
    // the run started past it; the next one is a step further from this frame.
    const FrameNumber current = VideoFileIn->CurrentFrame();
    if (current >= NextCaptureFrame) {
        NextCaptureFrame = nextCaptureAfter(current, CaptureStep);
        Command1_Click();
        // The capture ended the run (the disk refused the picture): nothing moves on.
        if (StopRequested || !Timer2->isActive()) return;
    }
    cmdNextFrame_Click();
    if (Slider1->value() == 100) {
        SetEnabled(Group::ActionsButCapture, true);
        Command1->setEnabled(true);
        Slider1->setValue(0);
        NextCaptureFrame = 1;
        cmdstop_Click();
    }
}
