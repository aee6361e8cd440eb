#pragma once
// frmabout: the About window. Title, version, a notice and two contact lines, and
// "OK". It is created afresh for each opening and loads the skin again each time.

#include <QDialog>

class QPushButton;
class SkinLabel;

namespace framesift {
class Skin;
}

class frmabout : public QDialog {
    Q_OBJECT
public:
    // `owner` is the main window: the About window opens over it.
    explicit frmabout(QWidget* owner);
    ~frmabout() override;

    // Fills and skins the window before it is shown. False when the skin file is
    // missing: the user has been told and the window is not to be shown. A
    // malformed skin file throws SkinError.
    bool Form_Load();
    void cmdOK_Click();

    // "Version 2.5.0.7" for version numbers 2, 5 and revision 7: the third field is
    // always 0.
    static QString VersionLine(int major, int minor, int revision);

    SkinLabel* lblTitle;
    SkinLabel* lblVersion;
    SkinLabel* lblDisclaimer;
    SkinLabel* Label1;
    QPushButton* cmdOK;
    framesift::Skin* Skin1;

private:
};
