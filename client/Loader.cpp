/*
 * Runs the start-up loader dialog. The constructor builds the white frame, logo, version text,
 * status line and one service channel, then opens the settings file. The first show sends a single
 * update request carrying the app version and the main window's ClientID. The first answer or
 * error settles the dialog, guarded by m_handled. A good answer stores the client ID in the
 * registry and in the main window's three channels, may start the updater and terminate the
 * application, shows the service message and catalogue size, places the main window and accepts; a
 * failure shows a box, places the window and rejects.
 */
#include "Loader.h"

#include <cmath>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QScreen>

#include "service/Data.h"
#include "service/Keys.h"
#include "Main.h"
#include "platform/http/HTTPGet.h"
#include "platform/ini/IniFile.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "service/Answers.h"

namespace {

// A function-local static, so the hook exists before its first use and is shared by every loader;
// while it is empty, the updater is started as a real detached process.
TFormLoader::UpdaterStart& UpdaterStartHook()
{
    static TFormLoader::UpdaterStart hook;
    return hook;
}

} // namespace

void TFormLoader::SetUpdaterStartHook(UpdaterStart hook)
{
    UpdaterStartHook() = std::move(hook);
}

QString TFormLoader::FormatSizeMB(qint64 bytes)
{
    // The size is taken in tenths of a MB, rounded. Examples: 1572864 bytes gives 1.5 MB, so
    // tenths is 15 and the text is "1" + separator + "5". 1048576 gives tenths 10, so just "1".
    // 30000 bytes gives 0.0286 MB, so tenths is 0 and the text is "0", which also drops the sign
    // of a tiny negative.
    const double mb = static_cast<double>(bytes) / 1048576.0;
    // at most one decimal, a half rounded away from zero, a zero decimal dropped
    const qint64 tenths = static_cast<qint64>(std::llround(std::fabs(mb) * 10.0));
    if (tenths == 0)
        return QStringLiteral("0");
    QString text = QString::number(tenths / 10);
    if (tenths % 10 != 0)
        text += QLocale().decimalPoint() + QString::number(tenths % 10);
    return mb < 0 ? QStringLiteral("-") + text : text;
}

int TFormLoader::CentreCoordinate(int screen, int window)
{
    // Each half is taken in floating point, so an odd difference leaves a .5 for Text::Round. For
    // example, screen 1024 and window 274 give 512 - 137 = 375.
    return static_cast<int>(Text::Round(screen / 2.0 - window / 2.0));
}

TFormLoader::TFormLoader(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FormLoader"));
    setModal(true);
    setFixedSize(273, 153);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    // Okraj covers the whole 273 x 153 dialog, so its black pen draws the one-pixel border of the
    // frameless window.
    Okraj = new TShape(this);
    Okraj->setObjectName(QStringLiteral("Okraj"));
    Okraj->setGeometry(0, 0, 273, 153);
    Okraj->setBrushColor(Qt::white);
    Okraj->setPenColor(Qt::black);

    Logo = new TImage(this);
    Logo->setObjectName(QStringLiteral("Logo"));
    Logo->setGeometry(8, 8, 250, 116);
    QPixmap logo(QStringLiteral(":/main/logo_loader.png"));
    // A missing resource leaves the image empty instead of failing.
    if (!logo.isNull())
        Logo->setPicture(logo);

    lbl_verze = new QLabel(this);
    lbl_verze->setObjectName(QStringLiteral("lbl_verze"));
    lbl_verze->setGeometry(176, 102, 82, 13);
    lbl_verze->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont vf(QStringLiteral("Trebuchet MS"));
    vf.setPointSize(7);
    lbl_verze->setFont(vf);
    QPalette gp = lbl_verze->palette();
    gp.setColor(QPalette::WindowText, Qt::gray);
    lbl_verze->setPalette(gp);

    Info = new QLabel(QStringLiteral("Aktualizuji informace ..."), this);
    Info->setObjectName(QStringLiteral("Info"));
    Info->setGeometry(8, 136, 257, 16);
    Info->setAlignment(Qt::AlignCenter);

    HTTPGetUpp = new THTTPGet(this);
    HTTPGetUpp->setObjectName(QStringLiteral("HTTPGetUpp"));
    // The loader's channel is set up by Data the same way as the main window's three channels.
    Data::SetupServiceChannel(HTTPGetUpp);
    connect(HTTPGetUpp, &THTTPGet::OnDoneString, this, &TFormLoader::HTTPGetUppDoneString);
    connect(HTTPGetUpp, &THTTPGet::OnError, this, &TFormLoader::HTTPGetUppError);

    // The dialog is centred with integer division; with no primary screen it stays where Qt puts
    // it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect s = screen->geometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
    // FormCreate runs last because it writes into lbl_verze, which must exist by then.
    FormCreate();
}

TFormLoader::~TFormLoader() = default;

void TFormLoader::FormCreate()
{
    // Opens the same file as the main window. The answer handler and PlaceMainWindow read it, so
    // it has to exist before the first show.
    LoaderIni = std::make_unique<TIniFile>(TFormMain::SettingsFilePath());
    lbl_verze->setText(QStringLiteral("Verze: ") + Data::AppVersion);
}

void TFormLoader::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_sent limits the request to the first show; hiding and showing again sends nothing.
    if (!m_sent) {
        m_sent = true;
        FormShow();
    }
}

void TFormLoader::FormShow()
{
    // Without a main window the request carries kid=-1, and so does a main window that found no
    // stored ID.
    const qint64 id = FormMain ? FormMain->ClientID : -1;
    Data::SendServiceRequest(HTTPGetUpp, Data::UpdateURL + QStringLiteral("?verze=") + Data::AppVersion
                                             + QStringLiteral("&kid=") + QString::number(id));
}

void TFormLoader::HTTPGetUppDoneString(const QByteArray& result)
{
    // Once the answer or the error has been handled, later signals from the channel return here
    // and cannot close the dialog a second time.
    if (m_handled)
        return;
    const Answers::Result<Answers::Update> read = Answers::ReadUpdate(result);
    if (!read.HasValues()) {
        Failure();
        return;
    }
    const Answers::Update& answer = read.values;
    // A new version is offered only with the switch on, and then it needs its size.
    const bool offer = answer.newVersion && LoaderIni->ReadBool(Keys::Settings::Hlavni, Keys::Settings::AAPouzivat, true);
    // An offered version without a size counts as a failure, and nothing has been stored yet at
    // this point.
    if (offer && !answer.size) {
        Failure();
        return;
    }
    // This is set before the registry write and the blocking boxes below, so any channel signal
    // delivered meanwhile returns at once.
    m_handled = true;

    // The ID goes to the registry encoded by Data::EncodeString and only if the key opens; a
    // platform error skips just this storing.
    try {
        TRegistry reg;
        if (reg.OpenKey(Keys::RegistryKey, true))
            reg.WriteString(Keys::RegistryClientIdValue, Data::EncodeString(answer.kidText, Data::RegistryCodecKey));
        reg.CloseKey();
    } catch (const EPlatformError&) {
        // not stored; the ID still serves this run
    }
    if (FormMain) {
        FormMain->ClientID = answer.kid;
        // For example, kid 42 gives the post body "KID=42" for each of the three main channels.
        const QString body = QStringLiteral("KID=") + QString::number(FormMain->ClientID);
        FormMain->HTTPGetFind->setPostQuery(body);
        FormMain->HTTPGetGet->setPostQuery(body);
        FormMain->HTTPGetHod->setPostQuery(body);
    }
    if (offer
        && Dialogs::Confirm(QStringLiteral("Nová verze (") + answer.version
                            + QStringLiteral(") programu Melodrove Vizozi je k dispozici. Aktualizovat? (Velikost: ")
                            + FormatSizeMB(*answer.size) + QStringLiteral(" MB)"))) {
        // The updater is the program "update" in the application folder, started in that folder.
        // TerminateApplication then sets the flag and quits; the steps below check the flag and
        // skip their boxes and the placing, but done still runs.
        const QString folder = QCoreApplication::applicationDirPath();
        const QString program = folder + QStringLiteral("/update");
        if (UpdaterStartHook())
            UpdaterStartHook()(program, folder);
        else
            QProcess::startDetached(program, {}, folder);
        TerminateApplication();
    }
    // A client that is ending shows no more boxes.
    if (answer.hasMessage && !ApplicationTerminated())
        Dialogs::ShowMessage(answer.message);
    const QString info = QStringLiteral("V naší databázi je: ") + answer.catalogueSize + QStringLiteral(" MP3");
    if (FormMain && !ApplicationTerminated()) {
        FormMain->lbl_find->setText(info);
        FormMain->FDatabaseInfo = info;
    }
    if (!ApplicationTerminated())
        PlaceMainWindow();
    // Accepted ends the exec that the main window's show step is blocked in.
    done(QDialog::Accepted);
}

void TFormLoader::HTTPGetUppError()
{
    if (m_handled)
        return;
    Failure();
}

void TFormLoader::Failure()
{
    // This is set first, so a signal arriving while the box is open is ignored. The main window is
    // still placed even on failure.
    m_handled = true;
    Dialogs::ShowMessage(Keys::UpdateRequestFailedText);
    if (FormMain)
        FormMain->lbl_find->setText(QStringLiteral("Došlo k chybě"));
    PlaceMainWindow();
    done(QDialog::Rejected);
}

void TFormLoader::reject()
{
    // Escape and close requests land here; the loader stays until its check has been handled.
}

// Accepting every key here keeps QDialog's own key handling, such as Escape rejecting or Enter
// pressing a default button, from running.
void TFormLoader::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

void TFormLoader::PlaceMainWindow()
{
    if (!FormMain)
        return;
    // Without a screen the size falls back to 1024 x 768.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize s = screen ? screen->size() : QSize(1024, 768);
    const QSize w = FormMain->frameGeometry().size();
    const int top = LoaderIni->ReadInteger(Keys::Settings::Okno, Keys::Settings::Top, -1);
    // A missing or negative stored Top centres the window vertically. For example, screen height
    // 768 and frame height 600 give 384 - 300 = 84. Each move keeps the other coordinate, which
    // moves the window from the off-screen place the show step left it at.
    const int newTop = top < 0 ? CentreCoordinate(s.height(), w.height()) : top;
    FormMain->move(FormMain->pos().x(), newTop);
    const int left = LoaderIni->ReadInteger(Keys::Settings::Okno, Keys::Settings::Left, -1);
    const int newLeft = left < 0 ? CentreCoordinate(s.width(), w.width()) : left;
    FormMain->move(newLeft, FormMain->pos().y());
}
