/*
 * Builds the settings dialog by hand at fixed coordinates: two tabs, each with a heading, a rule,
 * a description and check boxes, and then loads the boxes from the settings file. Toggling a box
 * marks the window changed when the box then differs from the stored value, with true as the
 * default for a missing key. OK writes the boxes, Zrušit drops them, and closing by the close box
 * or Esc passes through FormCloseQuery, which asks whether to save. A failed write shows the error
 * and keeps the window open with its changes.
 */
#include "Nast.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>

#include "platform/PlatformError.h"
#include "service/Keys.h"
#include "platform/ini/IniFile.h"
#include "platform/ui/Dialogs.h"

namespace {

using Keys::Settings::AAPouzivat;
using Keys::Settings::Hlavni;
using Keys::Settings::Playlisty;
using Keys::Settings::Pomatovat;
using Keys::Settings::PomatovatFind;

// A tab's heading over a top-line rule, its description and nothing else.
void MakeHeading(QWidget* page, QLabel*& heading, QFrame*& rule, QLabel*& description,
                 const QString& title, const QStringList& lines, int descriptionHeight)
{
    heading = new QLabel(title, page);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(20);
    heading->setFont(headingFont);
    heading->setGeometry(8, 6, 280, 26);
    rule = new QFrame(page);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    rule->setGeometry(8, 34, 280, 2);
    // Plain text keeps the joined lines from being read as rich text; each given line is one shown
    // line.
    description = new QLabel(lines.join(u'\n'), page);
    description->setTextFormat(Qt::PlainText);
    // The lines break where the design breaks them; the window's font, narrowed, lets the
    // longest of them show whole in the tab's width.
    QFont descriptionFont = description->font();
    descriptionFont.setStretch(QFont::SemiCondensed);
    description->setFont(descriptionFont);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The caller picks the height for its line count: 80 for the five Hlavní lines, 50 for the
    // three Playlisty lines.
    description->setGeometry(4, 44, 290, descriptionHeight);
}

} // namespace

TFormNast::TFormNast(TIniFile* ini, QWidget* parent) : QDialog(parent), m_ini(ini)
{
    setObjectName(QStringLiteral("FormNast"));
    setWindowTitle(QStringLiteral("Nastavení"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    // Every child below is placed at absolute coordinates inside this 304 by 344 area.
    setFixedSize(304, 344);
    QFont f = font();
    f.setPointSize(8);
    setFont(f);

    btn_cancel = new QPushButton(QStringLiteral("Zrušit"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel"));
    btn_cancel->setGeometry(221, 312, 75, 25);
    btn_ok = new QPushButton(QStringLiteral("OK"), this);
    btn_ok->setObjectName(QStringLiteral("btn_ok"));
    btn_ok->setGeometry(141, 312, 75, 25);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setGeometry(4, 4, 296, 302);

    // The page has no parent until addTab hands it to the tab widget.
    pc_hlavni = new QWidget;
    pc_hlavni->setObjectName(QStringLiteral("pc_hlavni"));
    MakeHeading(pc_hlavni, lbl_hl, bvl_hl, lbl_hl_popis, QStringLiteral("Hlavní"),
                {QStringLiteral("Zde můžete nastavit:"),
                 QStringLiteral("  -  Automatické aktualizace - systém automatického "),
                 QStringLiteral("     stažení nové verze programu."),
                 QStringLiteral("  - Pomatovat hledání - nastavení, které zajistí, že při"),
                 QStringLiteral("     spuštění program vyhledá posledně hledanou frázi.")},
                80);
    cb_aa = new QCheckBox(QStringLiteral("Používat automatické aktualizace"), pc_hlavni);
    cb_aa->setGeometry(8, 140, 268, 20);
    ph_fin = new QCheckBox(QStringLiteral("Pomatovat hledání"), pc_hlavni);
    ph_fin->setGeometry(8, 164, 268, 20);

    pc_fastkey = new QWidget;
    pc_fastkey->setObjectName(QStringLiteral("pc_fastkey"));
    MakeHeading(pc_fastkey, lbl_pl, bvl_pl, lbl_pl_popist, QStringLiteral("Playlisty"),
                {QStringLiteral("Zde můžete nastavit některé vlastnosti playlist."),
                 QStringLiteral("  - Pomatovat playlist - nastavení, které zejistí že po"),
                 QStringLiteral("     spuštění se nahraje poslední playlist.")},
                50);
    cb_ppl = new QCheckBox(QStringLiteral("Pomatovat playlist"), pc_fastkey);
    cb_ppl->setGeometry(8, 108, 268, 20);

    PageControl->addTab(pc_hlavni, QStringLiteral("Hlavní"));
    PageControl->addTab(pc_fastkey, QStringLiteral("Playlisty"));
    // The window opens on the Playlisty tab, not the first one.
    PageControl->setCurrentWidget(pc_fastkey);

    // The heading widgets are named only here, because MakeHeading created them.
    lbl_hl->setObjectName(QStringLiteral("lbl_hl"));
    bvl_hl->setObjectName(QStringLiteral("bvl_hl"));
    lbl_hl_popis->setObjectName(QStringLiteral("lbl_hl_popis"));
    cb_aa->setObjectName(QStringLiteral("cb_aa"));
    ph_fin->setObjectName(QStringLiteral("ph_fin"));
    lbl_pl->setObjectName(QStringLiteral("lbl_pl"));
    bvl_pl->setObjectName(QStringLiteral("bvl_pl"));
    lbl_pl_popist->setObjectName(QStringLiteral("lbl_pl_popist"));
    cb_ppl->setObjectName(QStringLiteral("cb_ppl"));

    // Tab moves from Zrušit to OK and then into the tabs.
    setTabOrder(btn_cancel, btn_ok);
    setTabOrder(btn_ok, PageControl);

    connect(btn_cancel, &QPushButton::clicked, this, &TFormNast::btn_cancelClick);
    connect(btn_ok, &QPushButton::clicked, this, &TFormNast::btn_okClick);
    connect(cb_aa, &QCheckBox::toggled, this, &TFormNast::cb_aaClick);
    connect(ph_fin, &QCheckBox::toggled, this, &TFormNast::ph_finClick);
    connect(cb_ppl, &QCheckBox::toggled, this, &TFormNast::cb_pplClick);

    // Without a primary screen the window keeps its default position.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());

    // Loading runs after the toggled connections, which is harmless: each box is set to its stored
    // value, so NoteChange finds no difference.
    FormCreate();
}

void TFormNast::FormCreate()
{
    cb_aa->setChecked(m_ini->ReadBool(Hlavni, AAPouzivat, true));
    ph_fin->setChecked(m_ini->ReadBool(Hlavni, PomatovatFind, true));
    cb_ppl->setChecked(m_ini->ReadBool(Playlisty, Pomatovat, true));
}

void TFormNast::NoteChange(QCheckBox* box, const QString& section, const QString& key)
{
    // Only a box that now differs from the file sets the flag; toggling it back does not clear the
    // flag, so the save question still comes.
    if (box->isChecked() != m_ini->ReadBool(section, key, true))
        SettingsChanged = true;
}

void TFormNast::cb_aaClick()
{
    NoteChange(cb_aa, Hlavni, AAPouzivat);
}

void TFormNast::ph_finClick()
{
    NoteChange(ph_fin, Hlavni, PomatovatFind);
}

void TFormNast::cb_pplClick()
{
    NoteChange(cb_ppl, Playlisty, Pomatovat);
}

void TFormNast::Commit()
{
    // The warning comes on every save with updates off, even when that box was not changed.
    if (!cb_aa->isChecked())
        Dialogs::ShowMessage(QStringLiteral(
            "Vypnutím funkce automatické aktualizece riskujete že program nebude aktuální a může po "
            "vydání nových verzí přestat být podporován."));
    m_ini->WriteBool(Hlavni, AAPouzivat, cb_aa->isChecked());
    m_ini->WriteBool(Hlavni, PomatovatFind, ph_fin->isChecked());
    m_ini->WriteBool(Playlisty, Pomatovat, cb_ppl->isChecked());
}

void TFormNast::btn_okClick()
{
    try {
        Commit();
    } catch (const EPlatformError& e) {
        // the application's error box; the window stays open with its changes
        Dialogs::ShowErrorBox(e.Message());
        return;
    }
    // The flag is cleared before close() so that FormCloseQuery lets the window close without
    // asking.
    SettingsChanged = false;
    close();
}

void TFormNast::btn_cancelClick()
{
    // Zrušit drops any changes without the save question.
    SettingsChanged = false;
    close();
}

bool TFormNast::FormCloseQuery()
{
    if (!SettingsChanged)
        return true;
    // Answering no drops the changes and still lets the window close.
    if (Dialogs::Confirm(QStringLiteral("Chcete uložit změny?"))) {
        try {
            Commit();
        } catch (const EPlatformError& e) {
            Dialogs::ShowErrorBox(e.Message());
            // The close is refused, so the window stays open with its boxes as they are.
            return false;
        }
    }
    SettingsChanged = false;
    return true;
}

void TFormNast::closeEvent(QCloseEvent* event)
{
    // Hiding the window ends its modal loop; the window itself stays until the program ends.
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

void TFormNast::reject()
{
    // QDialog's own reject would bypass closeEvent; close() makes Esc ask the same save question.
    close();
}
