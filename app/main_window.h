#pragma once
// frmmain: the program's main window. It owns every control, the video file object
// and the few state values that the window's procedures share.
//
// The window's procedures live beside the subsystem they serve: start-up and
// shutdown in app/, the settings in settings/, skinning in skin/, opening and showing
// videos in video/.

#include <QWidget>

#include <memory>

#include "video/frame.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSlider;
class QTimer;
class SkinLabel;
class StatusBarControl;

namespace framesift {
class CommonDialog;
class ImageFile;
class InstanceLock;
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

    // The start-up sequence. False when the program is to end at once: another
    // instance runs, or the splash file is missing (after telling the user). Errors
    // of the components it creates or of the skin are thrown to the caller.
    bool Form_Load();
    // The shutdown sequence; runs when the window closes after a complete start-up.
    void Form_Unload();

    void SetControlsEnabled(const bool& enabled);

    // Settings (settings/export_settings.cpp).
    void LoadExportSettings();
    void SaveExportSettings();
    // Skinning (skin/skin_form.cpp): every control of `frm` gets the section of its kind.
    void SkinForm(QWidget* frm);
    // Opening a video and showing frames (video/main_window_open.cpp).
    void LoadVideo();
    void ShowCurrentFrame();

    // The window's controls in design order, as skinning visits them.
    const QList<QWidget*>& Controls() const { return controls_; }
    // Whether Form_Load ran to its end (and so the settings are the user's).
    bool loaded() const { return loaded_; }

    // Controls, in design order.
    QGroupBox* Frame3;
    std::unique_ptr<framesift::Splash> Splash;
    framesift::Skin* Skin;
    SkinLabel* LabelFrameHeight;
    SkinLabel* LabelFrameWidth;
    SkinLabel* LabelFrameCount;
    QTimer* Timer1;
    StatusBarControl* StatusBar;
    QGroupBox* FrameInputFile;
    std::unique_ptr<framesift::CommonDialog> CommonDialog;
    QPushButton* cmdFile;
    QLineEdit* txtFile;
    QGroupBox* FrameView;
    QPushButton* cmdNextFrame;
    QPushButton* cmdSavePictureAs;
    QPushButton* Command5;
    QPushButton* Command3;
    QPushButton* Command2;
    QPushButton* cmdstop;
    QPushButton* play;
    framesift::VideoView* VideoView1;
    SkinLabel* SkinLabel4;
    SkinLabel* SkinLabel2;
    SkinLabel* SkinLabel1;
    QComboBox* cmbFormat;
    QTimer* Timer2;
    QLineEdit* txtOutPath;
    QPushButton* Command1;
    QCheckBox* Check1;
    QComboBox* Combo1;
    QComboBox* ComboVideoSize;
    QSlider* Slider1;
    QPushButton* Command4;
    QGroupBox* Frame1;
    SkinLabel* SkinLabel3;

    // Members shared by the window's procedures.
    std::unique_ptr<framesift::ImageFile> ImageFile1;  // the picture writer
    bool VideoLoaded = false;
    framesift::VideoFrame FrameBuffer;  // the frame read last; empty: no picture
    bool UpdatingSlider = false;
    short NextCaptureFrame = 1;
    short extractionCounter = 0;
    QString FormatSetting;
    QString IntervalSetting;
    QString OutputFolderSetting;
    bool StopRequested = false;
    double CaptureStep = 0;
    std::unique_ptr<framesift::VideoFile> VideoFileIn;

public slots:
    void cmdFile_Click();
    void ComboVideoSize_Click();
    void cmbFormat_Click();
    void Combo1_Click();
    void txtOutPath_Change();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QList<QWidget*> controls_;
    std::unique_ptr<framesift::InstanceLock> instanceLock_;
    bool loaded_ = false;
};
