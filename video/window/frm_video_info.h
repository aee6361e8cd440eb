#pragma once
// frmVideoInfo: the properties of the video and audio tracks of the file named in
// the main window's input box, read on an engine object of the window's own.
// Created at its first opening, only hidden afterwards.

#include <QDialog>

#include <memory>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace framesift {
class Skin;
class VideoFile;
}

class frmVideoInfo : public QDialog {
    Q_OBJECT
public:
    // Opens over `owner`, dressed by the main window's `skin`, and reads the file
    // that `inputBox` names when the information button opens it.
    frmVideoInfo(QWidget* owner, framesift::Skin& skin, const QLineEdit* inputBox);
    ~frmVideoInfo() override;

    // Once, when the window is created: its size and its skin.
    void Form_Load();
    // The window has been shown: fills it when the information button opened it.
    void Form_Activate();
    // The information button is opening the window: the next Form_Activate fills it,
    // and only that one (a message box closing over the window activates it again).
    void OpenedByButton() { fillPending_ = true; }
    // Reads the file at `path` and shows its properties. A file that cannot be opened
    // or read: a message box naming it and the engine's reason, and every box cleared.
    void FillVideoInfo(const QString& path);
    void cmdClose_Click();

    // The frame rate as shown: the shortest decimal form with at most 15 significant
    // digits, the locale's decimal separator, no group separators.
    static QString FrameRateText(double rate);

    QGroupBox* FrameAttributes;
    QLineEdit* txtHasAudio;
    QLineEdit* txtHasVideo;
    QGroupBox* FrameVideo;
    QLineEdit* txtVideoDuration;
    QLineEdit* txtRate;
    QLineEdit* txtWidth;
    QLineEdit* txtHeight;
    QLineEdit* txtCount;
    QLineEdit* txtFrameRate;
    QLineEdit* txtVideoFormatString;
    QGroupBox* FrameAudio;
    QLineEdit* txtAudioDuration;
    QLineEdit* txtFormatTag;
    QLineEdit* txtFrequency;
    QLineEdit* txtChannels;
    QLineEdit* txtSamplesCount;
    QLineEdit* txtBitRate;
    QLineEdit* txtFormatString;
    QPushButton* cmdClose;

    // The engine object the window reads the file with; a new one for each reading.
    std::unique_ptr<framesift::VideoFile> VideoInfo;

protected:
    void showEvent(QShowEvent* event) override;

private:
    framesift::Skin& skin_;
    const QLineEdit* inputBox_;
    bool fillPending_ = false;
};
