#pragma once
// frmmain: the program's main window. It owns every control, the video file object
// and the few state values that the window's procedures share.
//
// The window's procedures live beside the subsystem they serve: start-up and
// shutdown in app/, the settings in settings/, skinning in skin/, opening and showing
// videos in video/.

#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "video/frame.h"
#include "video/scan_progress.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSlider;
class QTimer;
class SkinElement;
class SkinLabel;
class StatusBarControl;
class frmVideoInfo;

namespace framesift {
// A frame number or count: the engine's own type, which holds any video's count.
using FrameNumber = int;

class CommonDialog;
class ImageFile;
class InstanceLock;
class PicturePipeline;
class Skin;
class Splash;
class VideoFile;
class VideoView;
}  // namespace framesift

class frmmain : public QWidget {
    Q_OBJECT
public:
    explicit frmmain(QWidget* parent = nullptr);
    ~frmmain() override;

    // The window's fixed client area in logical pixels, as designed.
    static QSize DesignedSize();

    // The start-up sequence. False when the program is to end at once: another
    // instance runs, or the splash file is missing (after telling the user). Errors
    // of the components it creates or of the skin are thrown to the caller.
    bool Form_Load();
    // The shutdown sequence; runs when the window closes after a complete start-up.
    void Form_Unload();

    void SetControlsEnabled(const bool& enabled);

    // The groups of controls that the busy states switch together, each named once
    // here. Handlers switch a group with SetEnabled rather than listing its members.
    enum class Group {
        // The ten action controls of SetControlsEnabled, in its order.
        Actions,
        // The action controls but the capture button, whose state follows Check1:
        // what play and stop enable.
        ActionsButCapture,
        // The capture interval list and the capture button, which Check1 switches.
        CaptureChoice,
        // What an extraction of all frames locks from its start to its end.
        ExtractionLocks,
        // What an extraction locks once it starts writing.
        ExtractionWriting,
        // What saving a picture into the video folder locks.
        SavingLocks,
        // Every control that a running interval capture locks: all but the stop button.
        CaptureLocks,
    };
    QList<QWidget*> Members(Group group) const;
    void SetEnabled(Group group, bool enabled);

    // Settings (settings/window/main_window_settings.cpp).
    void LoadExportSettings();
    void SaveExportSettings();
    // Skinning (skin/window/main_window_skin.cpp): every control of `frm` gets the section of its kind.
    void SkinForm(QWidget* frm);
    // The user clicked an element of the main window's skin: "about" opens the About
    // window, "help" the help page; other names do nothing.
    void Skin_ButtonClick(SkinElement* element);
    // Opening a video and showing frames (video/window/main_window_open.cpp).
    void LoadVideo();
    void ShowCurrentFrame();

    // The status line for the frame at `time` ms with number `frame`.
    static QString FrameStatus(int time, framesift::FrameNumber frame);

    // Moving through the video (video/window/main_window_navigation.cpp). These and the
    // playback handlers below let engine errors through to their caller; the
    // window's event connections run them through RunHandler.
    void Slider1_Change();
    void cmdNextFrame_Click();
    // The slider is a whole percentage of the video's duration. Time in ms at slider
    // `value` of `maximum`: divided first, rounded half to even.
    static int SliderTime(int value, int maximum, int duration);
    // Slider value for a frame at `time` ms, rounded the same way and kept within
    // 0..maximum; 0 for a video without duration.
    static int SliderValue(int time, int duration, int maximum);

    // Playback and stop (video/window/main_window_playback.cpp).
    void play_Click();
    void Timer1_Timer();
    void cmdstop_Click();

    // What becomes of an error that escapes a handler run from a control event.
    enum class OnError {
        // Stop both timers, so that a ticking timer cannot raise a stream of boxes,
        // then tell the user once; the window stays as the handler left it.
        Tell,
        // End the handler and say nothing: the handler has said what deserves words.
        EndQuietly,
    };
    // Runs a handler as a control event does. Nested runs (a handler that moves the
    // slider) tell nothing themselves: the outermost run deals with the first error
    // by its own policy.
    void RunHandler(void (frmmain::*handler)(), OnError onError = OnError::Tell);
    void RunHandler(const std::function<void()>& handler, OnError onError = OnError::Tell);

    // How many seeks the slider has made; lets a test see a burst of moves sought once.
    int SliderSeeks() const { return sliderSeeks_; }

    // The window's controls in design order, as skinning visits them.
    const QList<QWidget*>& Controls() const { return controls_; }
    // Whether Form_Load ran to its end (and so the settings are the user's).
    bool loaded() const { return loaded_; }

    // Controls, in design order.
    QGroupBox* Frame3;  // "File Information": the frame size and count
    std::unique_ptr<framesift::Splash> Splash;
    framesift::Skin* Skin;
    SkinLabel* LabelFrameHeight;
    SkinLabel* LabelFrameWidth;
    SkinLabel* LabelFrameCount;
    QTimer* Timer1;  // playback: one frame per tick
    StatusBarControl* StatusBar;
    QGroupBox* FrameInputFile;
    std::unique_ptr<framesift::CommonDialog> CommonDialog;
    QPushButton* cmdFile;
    QLineEdit* txtFile;
    QGroupBox* FrameView;
    QPushButton* cmdNextFrame;
    QPushButton* cmdSavePictureAs;
    QPushButton* Command5;  // " video information": opens the information window
    QPushButton* Command3;  // "Extract all frames"
    QPushButton* Command2;  // "Browse": picks the output folder
    QPushButton* cmdstop;
    QPushButton* play;
    framesift::VideoView* VideoView1;
    SkinLabel* SkinLabel4;  // "output format:"
    SkinLabel* SkinLabel2;  // "output folder :"
    SkinLabel* SkinLabel1;  // "save an image after each :"
    QComboBox* cmbFormat;  // the picture format of extractions and captures
    QTimer* Timer2;  // interval capture: saves every Nth frame while playing
    QLineEdit* txtOutPath;
    QPushButton* Command1;  // "play and save per frames": starts an interval capture
    QCheckBox* Check1;  // the tick before "save an image after each :"
    QComboBox* Combo1;  // the capture interval: "10 frames" ...
    QComboBox* ComboVideoSize;  // "Preview Type": how the picture fits the view
    QSlider* Slider1;
    QPushButton* Command4;  // hidden: saves the frame on show into the output folder
    QGroupBox* Frame1;  // the frame drawn around "play and save per frames"
    SkinLabel* SkinLabel3;  // "Preview Type:"

    // Members shared by the window's procedures.
    std::unique_ptr<framesift::ImageFile> ImageFile1;  // the picture writer
    bool VideoLoaded = false;
    framesift::VideoFrame FrameBuffer;  // the frame read last; empty: no picture
    bool UpdatingSlider = false;
    framesift::FrameNumber NextCaptureFrame = 1;
    framesift::FrameNumber extractionCounter = 0;
    QString FormatSetting;
    QString IntervalSetting;
    QString OutputFolderSetting;
    bool StopRequested = false;
    double CaptureStep = 0;
    std::unique_ptr<framesift::VideoFile> VideoFileIn;

    // Handlers of the remaining control events.
    void cmdFile_Click();
    void ComboVideoSize_Click();
    void cmbFormat_Click();
    void Combo1_Click();
    void txtOutPath_Change();
    // The information window (video/window/main_window_info.cpp), created at its first
    // opening and only hidden afterwards.
    void Command5_Click();
    frmVideoInfo* VideoInfoWindow = nullptr;
    // A file dropped on the window (video/window/main_window_open.cpp): the file that a drop
    // of `data` would open, or "" when the drop is refused (not one local file, or
    // the window is playing or exporting); opening it as "   Browse" does.
    QString DroppedFile(const QMimeData* data) const;
    void OpenDroppedFile(const QString& path);
    // How a video is opened: on a thread of its own, so that the window stays alive
    // while a long film's frame table is made. The opening stops, throwing, once
    // `cancel` is raised; `progress` hears how far a scan has come. Tests put a
    // stand-in here.
    using VideoOpener = std::function<std::unique_ptr<framesift::VideoFile>(
        const std::string& path, const std::atomic<bool>& cancel, framesift::ScanProgress progress)>;
    VideoOpener OpenVideo;
    // How long an opening may keep the window waiting before it shows the first
    // picture and the progress of the opening, and takes input again: most files
    // open well within it, and the window then shows nothing in between.
    std::chrono::milliseconds OpeningPatience{150};
    // The export choices (settings/window/main_window_settings.cpp).
    void Check1_Click();
    void Command2_Click();
    // Saving frames into the output folder (export/window/main_window_export.cpp).
    void Command4_Click();
    void Command3_Click();
    // Interval capture during playback (export/window/main_window_capture.cpp).
    void Command1_Click();
    void Timer2_Timer();
    // Saving the frame on screen under a chosen name (export/window/main_window_save_as.cpp).
    void cmdSavePictureAs_Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Connects a control's event to its handler through RunHandler; every control
    // event of the window is connected this way.
    template <typename Control, typename Event>
    void Connect(Control* control, Event event, void (frmmain::*handler)(), OnError onError = OnError::Tell);

    // The user moved the slider (keys, wheel, mouse): its next value change is theirs.
    void Slider1_Action();
    // The slider's value changed: the program's changes seek at once, the user's
    // are coalesced into one seek run from the event loop.
    void Slider1_ValueChanged();
    void SeekToUserPosition();

    QList<QWidget*> controls_;
    std::unique_ptr<framesift::InstanceLock> instanceLock_;
    bool loaded_ = false;
    bool userMove_ = false;      // the slider's next value change comes from the user
    bool userSeekDue_ = false;   // a position the user chose waits to be sought
    int sliderSeeks_ = 0;
    int handlerDepth_ = 0;
    std::optional<QString> failure_;  // the first error of the outermost handler run, not yet told
    bool reportingFailure_ = false;
    // While an extraction runs: its pictures go to this pipeline, and the frame step
    // leaves drawing the preview to the extraction.
    framesift::PicturePipeline* pictures_ = nullptr;
    bool previewHeld_ = false;
    // A capture is under way, its message box perhaps open: a capture tick that
    // comes meanwhile does nothing.
    bool capturing_ = false;
    // Opens `path` if it is a video file (`isVideo`, as VideoFile::IsVideoFile says):
    // the opened video, or null when it is not one or the user cancelled the
    // opening (by closing the window, choosing another file or Esc). A long opening
    // shows the first picture meanwhile.
    std::unique_ptr<framesift::VideoFile> OpenWhileAlive(const std::string& path, bool& isVideo);
    // Openings cancelled but perhaps still winding down on their threads; waited
    // for briefly when the window goes.
    std::vector<std::future<std::unique_ptr<framesift::VideoFile>>> cancelledOpenings_;
    void KeepCancelledOpening(std::future<std::unique_ptr<framesift::VideoFile>> opening);
    void WaitForCancelledOpenings();
};
