// The main window's export choices: kept in the settings store between runs, and
// mirrored from the controls while the program runs.

#include "settings/window/export_settings.h"

#include "app/main_window.h"
#include "settings/window/browse_folder.h"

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

namespace {

// The three export choices as the store names them, where the window keeps them
// while it runs, and what a first run starts with.
struct KeptChoice {
    QLatin1String name;
    QString frmmain::*value;
    QString (*fallback)();
};
const KeptChoice kKeptChoices[] = {
    {QLatin1String("format folder"), &frmmain::FormatSetting, [] { return settings::kDefaultFormat; }},
    {QLatin1String("time folder"), &frmmain::IntervalSetting, [] { return settings::kDefaultInterval; }},
    {QLatin1String("outpath folder"), &frmmain::OutputFolderSetting, &settings::DefaultOutputFolder},
};

}  // namespace

void frmmain::LoadExportSettings() {
    CRegister reg;
    for (const KeptChoice& c : kKeptChoices)
        this->*c.value = reg.REGGetSetting(settings::kRoot, settings::kKeyPath, c.name, c.fallback());
}

void frmmain::SaveExportSettings() {
    CRegister reg;
    // A store that refuses the write keeps what it had; there is nobody to tell at exit.
    for (const KeptChoice& c : kKeptChoices)
        reg.REGSaveSetting(settings::kRoot, settings::kKeyPath, c.name, this->*c.value);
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
