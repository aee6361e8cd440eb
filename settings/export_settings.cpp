// The main window's export choices: kept in the settings store between runs, and
// mirrored from the controls while the program runs.

#include "settings/export_settings.h"

#include "app/main_window.h"
#include "settings/browse_folder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

using namespace framesift;

QString settings::DefaultOutputFolder() {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QDir(pictures).exists()) return pictures;
    return QDir::homePath();
}

void frmmain::LoadExportSettings() {
    CRegister reg;
    // The names are read with other capitals than they are written; the store
    // matches names without regard to case.
    FormatSetting = reg.REGGetSetting(settings::kRoot, settings::kKeyPath, QStringLiteral("format Folder"),
                                      settings::kDefaultFormat);
    IntervalSetting = reg.REGGetSetting(settings::kRoot, settings::kKeyPath, QStringLiteral("time Folder"),
                                        settings::kDefaultInterval);
    OutputFolderSetting = reg.REGGetSetting(settings::kRoot, settings::kKeyPath,
                                            QStringLiteral("outpath folder"),
                                            settings::DefaultOutputFolder());
}

void frmmain::SaveExportSettings() {
    CRegister reg;
    // A store that refuses the write keeps what it had; there is nobody to tell at exit.
    reg.REGSaveSetting(settings::kRoot, settings::kKeyPath, QStringLiteral("format folder"), FormatSetting);
    reg.REGSaveSetting(settings::kRoot, settings::kKeyPath, QStringLiteral("time folder"), IntervalSetting);
    reg.REGSaveSetting(settings::kRoot, settings::kKeyPath, QStringLiteral("outpath folder"),
                       OutputFolderSetting);
}

void frmmain::cmbFormat_Click() { FormatSetting = cmbFormat->currentText(); }

void frmmain::Combo1_Click() { IntervalSetting = Combo1->currentText(); }

void frmmain::txtOutPath_Change() { OutputFolderSetting = txtOutPath->text(); }

// The check mark decides whether an interval capture can be started. The chosen
// interval stays chosen either way.
void frmmain::Check1_Click() { SetEnabled(Group::CaptureChoice, Check1->isChecked()); }

// The folder box itself stays disabled: the picker is the only way to change it.
void frmmain::Command2_Click() {
    const QString folder = BrowseForFolder(this, txtOutPath->text());
    if (!folder.isEmpty()) txtOutPath->setText(folder);
}
