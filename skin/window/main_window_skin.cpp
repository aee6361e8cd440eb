// The skin on the main window: its controls' looks, and the elements the skin
// draws on it ("about" and "help").

#include "about/frm_about.h"
#include "app/app_env.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/modal_window.h"
#include "skin/window/skin.h"
#include "skin/window/skin_element.h"
#include "skin/window/skin_form.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

// The main window knows its controls in design order; another window's are its
// child widgets.
void frmmain::SkinForm(QWidget* frm) {
    if (auto* main = qobject_cast<frmmain*>(frm))
        framesift::SkinControls(*Skin, main->Controls());
    else
        framesift::SkinForm(*Skin, frm);
}

void frmmain::Skin_ButtonClick(SkinElement* element) {
    // Exact names only: "About" or "HELP" do nothing.
    const QString name = element->ElementName();
    if (name == QLatin1String("about")) {
        // Created afresh for each opening, so it reads the skin file again.
        frmabout about(this);
        try {
            if (!about.Form_Load()) return;
        } catch (const framesift::SkinError& e) {
            framesift::EndForSkinError(this, e);
            return;
        }
        framesift::ShowModal(about);
    } else if (name == QLatin1String("help")) {
        // The desktop's handler for web pages shows it. A missing page: nothing
        // happens. No handler (no xdg-open, say): the user is told where the page
        // is, to open it by hand, rather than left with a button that does nothing.
        const QString page = framesift::ProgramFolder() + QLatin1String("/framesift_help.html");
        if (QFileInfo(page).isFile() && !QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            framesift::MsgBox(this,
                              QStringLiteral("No program to show web pages could be started.\n\n"
                                             "The help page is %1")
                                  .arg(QDir::toNativeSeparators(page)),
                              framesift::MsgButtons::Ok, framesift::MsgIcon::Information);
    }
}
