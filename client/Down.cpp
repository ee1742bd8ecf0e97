#include "Down.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QUrl>

#include "service/Keys.h"
#include "platform/http/HTTPGet.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Pictures.h"

namespace Down {

QString TargetFileName(const QString& chosen)
{
    return Text::ChangeFileExt(chosen, QStringLiteral(".mp3"));
}

qint64 Percent(qint64 totalSize, qint64 readSoFar)
{
    if (totalSize == 0)
        return 0;
    return Text::Round(static_cast<double>(readSoFar) / static_cast<double>(totalSize) * 100.0);
}

bool IsFetchableURL(const QString& url)
{
    // Tolerant: the service may name paths with blanks or accented letters as they stand.
    const QUrl parsed(url, QUrl::TolerantMode);
    const QString scheme = parsed.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !parsed.host().isEmpty();
}

} // namespace Down

// The project's pictures live in a static library; nothing would pull them into a program
// unless someone asks for them by name.
static void LoadPictures()
{
    static const bool loaded = [] {
        Q_INIT_RESOURCE(melo_images);
        return true;
    }();
    Q_UNUSED(loaded);
}

namespace {

const QString AppSuffix = QStringLiteral(" - Melodrove Vizozi");

// A caption that shows `text` as it is: Qt reads "[*]" in a window title as the place of the
// modified mark and shows a doubled one as one.
QString PlainCaption(const QString& text)
{
    QString caption = text;
    return caption.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

constexpr int LineWidth = 425;

QLabel* MakeLabel(QWidget* parent, int x, int y, int width, const QString& text = QString())
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    label->setGeometry(x, y, width, 16);
    label->setFixedSize(width, 16);
    return label;
}

// Sees the application's quit request before the windows are asked to close, so that the
// download windows end their transfers and go without the question.
class TQuitWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            TFormDown::EndAll();
        return false;
    }
};

void WatchQuit()
{
    static TQuitWatch* watch = [] {
        auto* w = new TQuitWatch(qApp);
        qApp->installEventFilter(w);
        return w;
    }();
    Q_UNUSED(watch);
}

} // namespace

TFormDown::TFormDown()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window; open download windows do not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Stahování MP3"));
    setFixedSize(442, 185);

    LoadPictures();
    ikony = {Pictures::ReadPng(QStringLiteral(":/down/downloading.png")),
             Pictures::ReadPng(QStringLiteral(":/down/done.png")), Pictures::ReadPng(QStringLiteral(":/down/failed.png"))};
    SetStateIcon(0);

    // The four text lines, each cut at its right edge.
    lbl_stahuji = MakeLabel(this, 8, 8, LineWidth);
    lbl_z = MakeLabel(this, 8, 28, LineWidth);
    lbl_do = MakeLabel(this, 8, 48, LineWidth);
    lbl_velikost = MakeLabel(this, 8, 68, LineWidth);
    lbl_stazeno = MakeLabel(this, 8, 94, 120, QStringLiteral("Staženo:"));

    pb_stazeno = new QProgressBar(this);
    pb_stazeno->setGeometry(8, 112, 376, 18);
    pb_stazeno->setRange(0, 100);
    pb_stazeno->setValue(0);
    pb_stazeno->setTextVisible(false);

    lbl_procent = MakeLabel(this, 388, 113, 45, QStringLiteral("0 %"));
    lbl_procent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    btn_storno = new QPushButton(QStringLiteral("Zavřít"), this);
    btn_storno->setGeometry((442 - 75) / 2, 148, 75, 25);
    btn_storno->setDefault(true);
    setFocusProxy(btn_storno);
    connect(btn_storno, &QPushButton::clicked, this, &TFormDown::btn_stornoClick);

    HTTPGet = new THTTPGet(this);
    HTTPGet->setAcceptTypes(QStringLiteral("*/*"));
    HTTPGet->setAgent(Keys::UserAgent);
    HTTPGet->setUseCache(true);
    connect(HTTPGet, &THTTPGet::OnProgress, this, &TFormDown::HTTPGetProgress);
    connect(HTTPGet, &THTTPGet::OnDoneFile, this, &TFormDown::HTTPGetDoneFile);
    connect(HTTPGet, &THTTPGet::OnError, this, &TFormDown::HTTPGetError);
    m_textTimer.setSingleShot(true);
    connect(&m_textTimer, &QTimer::timeout, this, &TFormDown::ShowProgress);

    // A quitting program cuts a running transfer off; its partial file stays.
    WatchQuit();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TFormDown::StopDownload);

    FormCreate();
}

TFormDown::~TFormDown()
{
    StopDownload();
}

void TFormDown::FormCreate()
{
    // Nothing more to do: a window without a parent already has its own taskbar entry.
}

void TFormDown::SetStateIcon(int index)
{
    m_iconIndex = index;
    setWindowIcon(QIcon(ikony.value(index)));
}

void TFormDown::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window shows it again; only the first show starts the download.
    if (m_shown || event->spontaneous())
        return;
    m_shown = true;
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
    FormShow();
}

void TFormDown::FormShow()
{
    setWindowTitle(PlainCaption(DownTitle) + AppSuffix);
    SetStateIcon(0);
    lbl_stahuji->setText(Text::OneLine(QStringLiteral("Stahuji : ") + DownHeading));
    lbl_z->setText(Text::OneLine(QStringLiteral("Z : ") + DownURL));
    lbl_do->setText(Text::OneLine(QStringLiteral("Do : ") + DownTarget));
    DownDone = false;
    btn_storno->setFocus();

    // An address that is not http(s) is never fetched, and no file is made for it.
    if (!Down::IsFetchableURL(DownURL)) {
        HTTPGetError();
        return;
    }
    HTTPGet->setURL(DownURL);
    HTTPGet->setFileName(DownTarget);
    HTTPGet->FetchFile();
}

void TFormDown::HTTPGetProgress(qint64 TotalSize, qint64 Readed)
{
    // Every report is taken; the texts are repainted at most every TextInterval, the latest
    // report standing for those in between, and the end shows the latest report first. While
    // the interval since the last repaint runs, a report is only noted.
    m_progress = {TotalSize, Readed};
    m_progressPending = true;
    if (!m_textTimer.isActive())
        ShowProgress();
}

void TFormDown::ShowProgress()
{
    if (!m_progressPending)
        return;
    m_progressPending = false;
    m_textTimer.start(TextInterval);   // the soonest next repaint
    const auto [TotalSize, Readed] = m_progress;
    const qint64 percent = Down::Percent(TotalSize, Readed);
    const QString digits = QString::number(percent);
    pb_stazeno->setValue(static_cast<int>(std::clamp<qint64>(percent, 0, 100)));
    setWindowTitle(PlainCaption(DownTitle) + QStringLiteral(" (") + digits + QStringLiteral(" %)") + AppSuffix);
    lbl_procent->setText(digits + QStringLiteral(" %"));
    lbl_velikost->setText(QStringLiteral("Velikost : ") + QString::number(TotalSize) + QStringLiteral(" bajtů"));
}

void TFormDown::HTTPGetDoneFile(const QString& FileName, qint64 FileSize)
{
    Q_UNUSED(FileName);
    ShowProgress();
    m_textTimer.stop();
    if (FileSize != 0) {
        SetStateIcon(1);
        setWindowTitle(QStringLiteral("Staženo - ") + windowTitle());
    } else {
        SetStateIcon(2);
        setWindowTitle(QStringLiteral("Chyba") + AppSuffix);
    }
    DownDone = true;
}

void TFormDown::HTTPGetError()
{
    ShowProgress();
    m_textTimer.stop();
    SetStateIcon(2);
    setWindowTitle(QStringLiteral("Chyba") + AppSuffix);
    DownDone = true;
}

void TFormDown::btn_stornoClick()
{
    close();
}

void TFormDown::FormCloseQuery(bool& CanClose)
{
    CanClose = true;
    if (!DownDone && !m_ending && !Dialogs::Confirm(QStringLiteral("Chcete zrušit stahování?"))) {
        CanClose = false;
        return;
    }
    StopDownload();
}

void TFormDown::FormClose()
{
    // WA_DeleteOnClose frees the window once the close has been accepted.
}

void TFormDown::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TFormDown::EndAll()
{
    QList<QPointer<TFormDown>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* down = qobject_cast<TFormDown*>(w))
            windows << down;
    for (TFormDown* down : windows) {
        down->m_ending = true;
        down->StopDownload();
    }
    for (const QPointer<TFormDown>& down : windows)
        if (down && down->isVisible())
            down->close();
}

void TFormDown::StopDownload()
{
    if (!HTTPGet)
        return;
    THTTPGet* component = HTTPGet;
    HTTPGet = nullptr;
    disconnect(component, nullptr, this, nullptr);
    component->AbortFetch();
    delete component;
    // Nothing of the stopped transfer is shown any more.
    m_progressPending = false;
    m_textTimer.stop();
}
