/*
 * Builds the About dialog in two steps. The constructor creates the labels and the OK button at
 * design coordinates passed through px, along with a Skin that has no file loaded yet. Form_Load
 * then fixes the dialog's size, loads the skin file from the program folder and applies its
 * sections to the window, the labels and the button. It also sets the title and version texts. The
 * caller runs Form_Load before showing the dialog, and shows it only when Form_Load returns true;
 * OK closes it.
 */
#include "about/frm_about.h"

#include "about_config.h"
#include "app/app_env.h"
#include "app/message_box.h"
#include "app/twips.h"
#include "skin/window/skin.h"
#include "skin/window/skin_form.h"
#include "skin/window/skin_label.h"

#include <QFileInfo>
#include <QPushButton>

using namespace framesift;

namespace {

// The program links FFmpeg and libimagequant as Debian builds them, under the GPL;
// the whole is offered under its version 3 or later (LICENSE beside the sources).
const char* const kNotice =
    "Framesift is free software: you can redistribute it and/or modify it under the terms of "
    "the GNU General Public License, version 3 or (at your option) any later version. It is "
    "distributed in the hope that it will be useful, but without any warranty; without even the "
    "implied warranty of merchantability or fitness for a particular purpose.";

}  // namespace

frmabout::frmabout(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("frmabout"));
    setWindowTitle(QStringLiteral("About"));
    setAttribute(Qt::WA_StyledBackground);

    // Each label is made a child of the dialog, named and placed from design coordinates; the
    // pointer is returned so the members can keep it.
    auto label = [this](const char* name, const QString& text, int l, int t, int w, int h) {
        auto* c = new SkinLabel(text, this);
        c->setObjectName(QLatin1String(name));
        c->setGeometry(px(l), px(t), px(w), px(h));
        return c;
    };
    lblTitle = label("lblTitle", QStringLiteral("Application Title"), 240, 270, 2175, 240);
    lblVersion = label("lblVersion", QStringLiteral("Version"), 240, 690, 2415, 240);
    lblDisclaimer = label("lblDisclaimer", QString::fromUtf8(kNotice), 120, 1005, 6015, 975);
    // Wrapping lets the long notice fill several lines of its box, and top alignment keeps its
    // first line at the top.
    lblDisclaimer->setWordWrap(true);
    lblDisclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1 = label("Label1",
                   QStringLiteral("Web: ") + QLatin1String(build::kWebSite) + QStringLiteral("\nE-mail: ") +
                       QLatin1String(build::kEmail),
                   225, 2175, 5460, 450);
    Label1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(px(2640), px(2760), px(1335), px(410));
    cmdOK->setDefault(true);
    Skin1 = new Skin(this);
    Skin1->setObjectName(QStringLiteral("Skin1"));

    connect(cmdOK, &QPushButton::clicked, this, &frmabout::cmdOK_Click);
}

frmabout::~frmabout() = default;

bool frmabout::Form_Load() {
    // The designed width; the height holds the controls with a margin below "OK".
    setFixedSize(px(6870), px(3630));
    const QString skinFile = ProgramFolder() + QLatin1String("/zel.skn");
    // A missing skin file ends the load: the user is told, the dialog is closed, and false tells
    // the caller not to show it.
    if (!QFileInfo(skinFile).isFile()) {
        MsgBox(this, QStringLiteral("Can't load skin file"), MsgButtons::Ok);
        close();
        return false;
    }
    Skin1->LoadSkin(skinFile);
    Skin1->ApplySkin(this, QStringLiteral("about"));
    SkinForm(*Skin1, this);
    for (SkinLabel* l : {lblTitle, lblVersion, lblDisclaimer, Label1}) Skin1->ApplySkin(l, QStringLiteral("Label"));
    // Applied last, so it wins over the "Button" look that SkinForm gave.
    Skin1->ApplySkin(cmdOK, QStringLiteral("DefaultButt"));
    lblVersion->setText(VersionLine(build::kVersionMajor, build::kVersionMinor, build::kVersionRevision));
    lblTitle->setText(AppTitle());
    return true;
}

void frmabout::cmdOK_Click() { close(); }

QString frmabout::VersionLine(int major, int minor, int revision) {
    return QStringLiteral("Version %1.%2.0.%3").arg(major).arg(minor).arg(revision);
}
