#pragma once

#include <QDialog>

class QCheckBox;
class QCloseEvent;
class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;
class TIniFile;

// The settings window: three check boxes for the start-up switches [Hlavni] AAPouzivat,
// [Hlavni] PomatovatFind and [Playlisty] Pomatovat, read and written through the main window's
// settings file object, which must outlive the window. Modal; every closing goes through
// FormCloseQuery, which offers to save unsaved changes. GUI thread only.
class TFormNast : public QDialog
{
    Q_OBJECT
public:
    explicit TFormNast(TIniFile* ini, QWidget* parent = nullptr);

    // Set when a box was changed to a state that differs from its stored value since the
    // window opened; only OK, Zrušit and the close step clear it.
    bool SettingsChanged = false;

    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_ok = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* pc_hlavni = nullptr;
    QLabel* lbl_hl = nullptr;
    QFrame* bvl_hl = nullptr;
    QLabel* lbl_hl_popis = nullptr;
    QCheckBox* cb_aa = nullptr;
    QCheckBox* ph_fin = nullptr;
    QWidget* pc_fastkey = nullptr;
    QLabel* lbl_pl = nullptr;
    QFrame* bvl_pl = nullptr;
    QLabel* lbl_pl_popist = nullptr;
    QCheckBox* cb_ppl = nullptr;

    void FormCreate();
    void cb_aaClick();
    void ph_finClick();
    void cb_pplClick();
    void btn_okClick();
    void btn_cancelClick();
    // True when the window may close; it refuses only when saving the changes failed.
    bool FormCloseQuery();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Esc closes the window like its close box.
    void reject() override;

private:
    // Writes the three boxes (with the warning when automatic updates are off); raises
    // EPlatformError when the settings file cannot be written.
    void Commit();
    void NoteChange(QCheckBox* box, const QString& section, const QString& key);

    TIniFile* m_ini;
};
