#include "Updater.h"

#include <algorithm>
#include <utility>

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSet>

#include "service/Data.h"
#include "service/Keys.h"
#include "Install.h"
#include "News.h"
#include "platform/file/SafeFile.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Application.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Pictures.h"
#include "service/Answers.h"

// The pictures are compiled into a static library: referencing them here links them in.
static void LoadPictures()
{
    Q_INIT_RESOURCE(melo_images);
}

namespace {

const QString CaptionBase = QStringLiteral("Melodrove Vizozi - Updater");
const QString ErrorStatus = QStringLiteral("Došlo k chybě aktualizace nemůže být dokončena.");
const QString NotSuccessfulStatus = QStringLiteral("Aktualizace nebyla úspěšná ...");
const QString NotSuccessfulStep = QStringLiteral("Aktualizace nebyla úspěšná");
const char* const IconProperty = "meloIcon";
constexpr int DesignWidth = 416;
constexpr int DesignHeight = 166;
constexpr int RowStep = 24;
constexpr int RowsPerBlock = 100;

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QLabel* MakeIcon(QWidget* parent, int x, int y)
{
    auto* icon = new QLabel(parent);
    icon->setGeometry(x, y, 16, 16);
    return icon;
}

} // namespace

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TFormUpdate::TFormUpdate(const QString& programDir, mode_t fileMask, QWidget* parent)
    : QWidget(parent), m_programDir(programDir), m_fileMask(fileMask)
{
    setObjectName(QStringLiteral("FormUpdate"));
    setWindowTitle(CaptionBase);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(DesignWidth, DesignHeight);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // The fixed layout must hold its texts whatever font the machine has: a narrower cut
    // first, then smaller sizes until the widest step row fits inside the window and the
    // longest status text ends before the link.
    QFont small = font();
    small.setPixelSize(11);
    small.setStretch(QFont::SemiCondensed);
    for (;;) {
        const QFontMetrics metrics(small);
        const bool fits = 264 + metrics.horizontalAdvance(QStringLiteral("Smazání dočasných souborů")) <= DesignWidth - 4
            && 18 + metrics.horizontalAdvance(QStringLiteral("Aktualizace proběhla úspěšně (dočasné soubory nesmazány) ..."))
                <= 346 - 4;
        if (fits || small.pixelSize() <= 8)
            break;
        small.setPixelSize(small.pixelSize() - 1);
    }
    setFont(small);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    LoadPictures();
    for (const char* name : {"icon-waiting", "icon-working", "icon-done", "icon-failed", "icon-application"})
        Iconky.append(Pictures::ReadPng(QStringLiteral(":/updater/%1.png").arg(QLatin1String(name))));

    Logo = new QLabel(this);
    Logo->setGeometry(8, 8, 210, 103);
    Logo->setPixmap(Pictures::ReadPng(QStringLiteral(":/updater/logo.png")));
    Nadpis = MakeLabel(this, QStringLiteral("automatická aktualizace"), 98, 90);
    QPalette grey = Nadpis->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    Nadpis->setPalette(grey);

    GetInfoIco = MakeIcon(this, 240, 8);
    GetInfoLab = MakeLabel(this, QStringLiteral("Zjišťování informací"), 264, 9);
    DownIco = MakeIcon(this, 240, 32);
    DownLab = MakeLabel(this, QStringLiteral("Stahnutí souborů"), 264, 33);
    CopyIco = MakeIcon(this, 240, 56);
    CopyLab = MakeLabel(this, QStringLiteral("Nahrazení starých souborů"), 264, 57);
    DelIco = MakeIcon(this, 240, 80);
    DelLab = MakeLabel(this, QStringLiteral("Smazání dočasných souborů"), 264, 81);

    Aktual = MakeLabel(this, QStringLiteral("Vytvářím dočasný adresář ..."), 18, 113);

    News = new TLinkLabel(QStringLiteral("Novinky ..."), this);
    QPalette blue = News->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    News->setPalette(blue);
    QFont linkFont = News->font();
    linkFont.setUnderline(true);
    News->setFont(linkFont);
    News->adjustSize();
    connect(News, &TLinkLabel::clicked, this, &TFormUpdate::NewsClick);

    Lajna = new QFrame(this);
    Lajna->setFrameShape(QFrame::HLine);
    Lajna->setFrameShadow(QFrame::Sunken);

    Cancel = new QPushButton(QStringLiteral("Ukončit"), this);
    Cancel->resize(75, 24);
    connect(Cancel, &QPushButton::clicked, this, &TFormUpdate::CancelClick);

    PlaceAnchored();

    for (const auto& [widget, name] : {std::pair<QWidget*, const char*>{Logo, "Logo"}, {Nadpis, "Nadpis"},
                                       {GetInfoIco, "GetInfoIco"}, {GetInfoLab, "GetInfoLab"},
                                       {DownIco, "DownIco"}, {DownLab, "DownLab"}, {CopyIco, "CopyIco"},
                                       {CopyLab, "CopyLab"}, {DelIco, "DelIco"}, {DelLab, "DelLab"},
                                       {Aktual, "Aktual"}, {News, "News"}, {Lajna, "Lajna"}, {Cancel, "Cancel"}})
        widget->setObjectName(QLatin1String(name));

    InfoGet = new THTTPGet(this);
    Data::SetupServiceChannel(InfoGet);
    InfoGet->setTextBound(THTTPGet::ListTextBound);
    connect(InfoGet, &THTTPGet::OnDoneString, this, &TFormUpdate::InfoGetDoneString);
    connect(InfoGet, &THTTPGet::OnError, this, &TFormUpdate::InfoGetError);

    FormCreate();
}

TFormUpdate::~TFormUpdate()
{
    qDeleteAll(m_newsWindows);
}

QString TFormUpdate::StartTitle()
{
    return QStringLiteral("Melodrove - Updater");
}

int TFormUpdate::ShownIcon(const QLabel* icon)
{
    const QVariant v = icon ? icon->property(IconProperty) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void TFormUpdate::SetIcon(QLabel* icon, int index)
{
    icon->setPixmap(Iconky.value(index));
    icon->setProperty(IconProperty, index);
}

void TFormUpdate::ShowStatus(const QString& status)
{
    Aktual->setText(status);
    Aktual->adjustSize();
    emit StatusShown(status);
}

void TFormUpdate::ShowProgress(const QString& status, const QString& step)
{
    const QString caption = CaptionBase + QStringLiteral(" - ") + step;
    // Every received block of every download shows the same progress text again.
    if (Aktual->text() == status && windowTitle() == caption && TApplication::Title() == caption)
        return;
    ShowStatus(status);
    setWindowTitle(caption);
    TApplication::SetTitle(caption);
}

void TFormUpdate::PlaceAnchored()
{
    // Controls anchored to the foot keep their distance to it as the window grows.
    const int grown = height() - DesignHeight;
    const int right = width() - DesignWidth;
    Aktual->move(18, 113 + grown);
    News->move(346 + right, 113 + grown);
    Lajna->setGeometry(16, 127 + grown, 385 + right, 2);
    Cancel->move(324 + right, 133 + grown);
}

void TFormUpdate::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    PlaceAnchored();
}

void TFormUpdate::FormCreate()
{
    QGuiApplication::setWindowIcon(QIcon(Iconky.value(IcoApplication)));
    setWindowIcon(QIcon(Iconky.value(IcoApplication)));
    for (QLabel* icon : {GetInfoIco, DownIco, CopyIco, DelIco})
        SetIcon(icon, IcoWaiting);

    const QString tempPath = QDir(m_programDir).filePath(Keys::UpdateTempFolder);
    if (!QFileInfo(tempPath).isDir() && !QDir().mkdir(tempPath)) {
        Dialogs::ShowMessage(QStringLiteral("Nelze vytvořit dočasný adresář. Aktualizace musí být ukončena."));
        EndProgram();
        return;
    }

    ShowProgress(QStringLiteral("Zjišťuji informace ..."), QStringLiteral("Zjišťuji informace"));
    SetIcon(GetInfoIco, IcoWorking);

    InfoGet->setURL(Data::UpDataURL);
    InfoGet->FetchString();

    TempDir = tempPath + QLatin1Char('/');
}

void TFormUpdate::ListFailure()
{
    SetIcon(GetInfoIco, IcoFailed);
    ShowStatus(ErrorStatus);
    Dialogs::ShowMessage(QStringLiteral("Nelze zjistit informace o aktualizaci."));
}

void TFormUpdate::InfoGetError()
{
    ListFailure();
}

void TFormUpdate::InfoGetDoneString(const QByteArray& result)
{
    // The whole answer is read and checked before anything of it is applied.
    Answers::Result<Answers::UpData> answer = Answers::ReadUpData(result);
    if (answer.outcome == Answers::Outcome::AnotherKind) {
        EndProgram();
        return;
    }
    if (!answer.HasValues()) {
        ListFailure();
        return;
    }
    const QString& folder = answer.values.folder;
    const QList<Answers::UpDataFile>& entries = answer.values.files;
    QString& news = answer.values.news;

    SetIcon(GetInfoIco, IcoDone);
    News->setCursor(Qt::PointingHandCursor);
    NewsText = news.replace(QStringLiteral("/n"), QStringLiteral("\r\n"));

    FileCount = int(entries.size());
    // The window grows by a row's height for each file, as far as the screen lets it: past
    // the screen's available height the rows scroll inside an area of their own, which keeps
    // the rows' places while it stands at its top, and the foot of the window stays shown.
    const int grow = RowStep * FileCount;
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect available = shownOn ? shownOn->availableGeometry() : QRect();
    const int frameExtra = frameGeometry().height() - height();
    const int room = std::max(0, available.height() - frameExtra - DesignHeight);
    const int shownGrow = shownOn && grow > room ? room : grow;
    // Where the rows' parent stands in the window's coordinates.
    QWidget* rowsParent = this;
    QPoint origin(0, 0);
    if (shownGrow < grow) {
        origin = QPoint(264, RowStep + 32);
        auto* area = new QScrollArea(this);
        area->setObjectName(QStringLiteral("FileRows"));
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setGeometry(origin.x(), origin.y(), DesignWidth - origin.x(), shownGrow);
        area->viewport()->setAutoFillBackground(false);
        rowsParent = new QWidget;
        rowsParent->resize(area->width(), grow);
        area->setWidget(rowsParent);
        area->show();
    }
    // The rows stand in blocks of RowsPerBlock, each a see-through child that lets the mouse
    // through: a repaint goes through the children of every level it touches, which thousands
    // of rows on one widget make slow.
    QWidget* block = nullptr;
    for (int i = 1; i <= FileCount; ++i) {
        const Answers::UpDataFile& entry = entries[i - 1];
        ServerFolder = folder;
        FileNames.append(entry.name);

        if ((i - 1) % RowsPerBlock == 0) {
            block = new QWidget(rowsParent);
            block->setAttribute(Qt::WA_TransparentForMouseEvents);
            block->setGeometry(264 - origin.x(), RowStep * i + 32 - origin.y(), DesignWidth - 264,
                               RowStep * std::min(RowsPerBlock, FileCount - i + 1));
            block->show();
        }
        const QPoint at = block->pos() + origin;
        QLabel* label = MakeLabel(block, QStringLiteral("Stáhnutí ") + entry.name, 288 - at.x(), RowStep * i + 33 - at.y());
        label->show();
        FileLabels.append(label);

        FileSizes.append(entry.size);

        QLabel* icon = MakeIcon(block, 264 - at.x(), RowStep * i + 32 - at.y());
        SetIcon(icon, IcoWaiting);
        icon->show();
        FileIcons.append(icon);

        auto* getter = new THTTPGet(this);
        getter->setAgent(Keys::UserAgent);
        getter->setSyncToDisk(true);
        connect(getter, &THTTPGet::OnError, this, [this, getter] { ControlError(getter); });
        connect(getter, &THTTPGet::OnProgress, this, &TFormUpdate::ControlProgress);
        connect(getter, &THTTPGet::OnDoneFile, this, [this, getter](const QString& fileName, qint64 fileSize) {
            ControlDoneFile(getter, fileName, fileSize);
        });
        getter->setURL(Data::BaseURL + ServerFolder + QLatin1Char('/') + entry.name);
        getter->setFileName(TempDir + entry.name);
        FileGetters.append(getter);
        m_rows.insert(getter, i - 1);
    }
    m_aborted = QList<bool>(FileCount, false);

    if (shownGrow > 0) {
        // The top edge stays where it is, unless that would put the foot past the screen's
        // bottom: then the window moves up just so far.
        QPoint topLeft = pos();
        setFixedSize(width(), height() + shownGrow);
        if (shownOn && topLeft.y() + height() + frameExtra > available.bottom() + 1)
            topLeft.setY(std::max(available.top(), available.bottom() + 1 - height() - frameExtra));
        move(topLeft);
        for (QWidget* w : {static_cast<QWidget*>(CopyLab), static_cast<QWidget*>(CopyIco),
                           static_cast<QWidget*>(DelLab), static_cast<QWidget*>(DelIco)})
            w->move(w->x(), w->y() + shownGrow);
    }

    ShowProgress(QStringLiteral("Stáhnout aktualizaci ?"), QStringLiteral("Stáhnout aktualizaci ?"));

    Install::RemoveLeftovers(m_programDir, TempDir, FileNames);
    for (int i = 0; i < FileCount; ++i)
        SetIcon(FileIcons[i], IcoWorking);
    StartWaitingDownloads();
    SetIcon(DownIco, IcoWorking);
}

void TFormUpdate::StartWaitingDownloads()
{
    while (!m_failed && m_running < MaxRunningDownloads && m_nextStart < FileCount) {
        FileGetters[m_nextStart++]->FetchFile();
        ++m_running;
    }
}

void TFormUpdate::ControlProgress(qint64, qint64)
{
    ShowProgress(QStringLiteral("Stahuji soubory (tato akce může trvat několik minut) ..."),
                 QStringLiteral("Stahuji soubory"));
}

int TFormUpdate::RowOf(const THTTPGet* sender) const
{
    return m_rows.value(sender, -1);
}

void TFormUpdate::ControlDoneFile(THTTPGet* sender, const QString&, qint64 fileSize)
{
    const int row = RowOf(sender);
    if (row < 0)
        return;
    --m_running;
    if (fileSize == 0) {
        FailRow(row);
    } else {
        ++DoneCount;
        if (fileSize == FileSizes[row]) {
            SetIcon(FileIcons[row], IcoDone);
            ++OkCount;
        } else {
            FailRow(row);
        }
    }
    CompletionCheck();
    StartWaitingDownloads();
}

void TFormUpdate::ControlError(THTTPGet* sender)
{
    const int row = RowOf(sender);
    if (row < 0)
        return;
    --m_running;
    FailRow(row);
    StartWaitingDownloads();
}

void TFormUpdate::AbortRow(int row)
{
    if (m_aborted[row])
        return;
    m_aborted[row] = true;
    if (row < m_nextStart) {
        // A running download ends with its error, later, and comes back to FailRow.
        FileGetters[row]->AbortFetch();
        return;
    }
    // Never started: nothing was running, so it ends failed at once, without a box.
    SetIcon(FileIcons[row], IcoFailed);
}

void TFormUpdate::FailRow(int row)
{
    // Rows before the failing one are stopped before its box, the rows after it once the
    // box is closed. Every stopped download reports its own error and comes back here.
    m_failed = true;
    for (int i = 0; i <= row; ++i)
        AbortRow(i);
    SetIcon(FileIcons[row], IcoFailed);
    SetIcon(DownIco, IcoFailed);
    ShowStatus(ErrorStatus);
    m_boxRows.append(row);
    // A box runs a nested loop, where further failures arrive: their boxes wait for the one
    // shown and open after it from here, so boxes never stand one inside another.
    if (m_showingBoxes)
        return;
    m_showingBoxes = true;
    while (!m_boxRows.isEmpty()) {
        const int shown = m_boxRows.takeFirst();
        Dialogs::ShowMessage(QStringLiteral("Nelze stáhnout soubor ") + FileNames[shown] + QLatin1Char('.'));
        for (int i = shown + 1; i < FileCount; ++i)
            AbortRow(i);
    }
    m_showingBoxes = false;
    // Progress of the downloads that ran on meanwhile may have put the status line back;
    // the run has failed, and the window ends saying so.
    if (!m_notSuccessful)
        ShowStatus(ErrorStatus);
}

void TFormUpdate::CompletionCheck()
{
    if (OkCount == FileCount) {
        Replacement();
    } else if (DoneCount == FileCount) {
        m_notSuccessful = true;
        SetIcon(DelIco, IcoFailed);
        SetIcon(CopyIco, IcoFailed);
        ShowProgress(NotSuccessfulStatus, NotSuccessfulStep);
    }
}

void TFormUpdate::CopyFailed()
{
    SetIcon(CopyIco, IcoFailed);
    SetIcon(DelIco, IcoFailed);
    ShowProgress(NotSuccessfulStatus, NotSuccessfulStep);
    Cancel->setEnabled(true);
}

void TFormUpdate::Replacement()
{
    Cancel->setEnabled(false);
    SetIcon(DownIco, IcoDone);
    SetIcon(CopyIco, IcoWorking);
    ShowProgress(QStringLiteral("Nahrazuji staré soubory ..."), QStringLiteral("Nahrazuji staré soubory"));

    // Every file, flushed to the disk by its downloader, is put in place; then one flush of
    // the folder puts the new names on the disk, also those of the files replaced before a
    // failing one. A name listed again is the same download, already in place.
    bool replaced = true;
    QSet<QString> placed;
    for (const QString& name : FileNames) {
        if (placed.contains(name))
            continue;
        if (!Install::PutInPlace(TempDir + name, m_programDir, name, m_fileMask)) {
            replaced = false;
            break;
        }
        placed.insert(name);
    }
    if (!SafeFile::FlushFolder(m_programDir))
        replaced = false;
    if (!replaced) {
        CopyFailed();
        return;
    }

    SetIcon(CopyIco, IcoDone);
    SetIcon(DelIco, IcoWorking);
    ShowProgress(QStringLiteral("Mažu dočasné soubory ..."), QStringLiteral("Mažu dočasné soubory"));

    for (const QString& name : FileNames)
        QFile::remove(TempDir + name);
    const bool removed = QDir().rmdir(TempDir);

    Cancel->setEnabled(true);
    if (removed) {
        SetIcon(DelIco, IcoDone);
        ShowProgress(QStringLiteral("Aktualizace proběhla úspěšně ..."),
                     QStringLiteral("Aktualizace proběhla úspěšně"));
    } else {
        SetIcon(DelIco, IcoFailed);
        ShowProgress(QStringLiteral("Aktualizace proběhla úspěšně (dočasné soubory nesmazány) ..."),
                     QStringLiteral("Aktualizace proběhla úspěšně (dočasné soubory nesmazány)"));
    }
}

void TFormUpdate::NewsClick()
{
    if (NewsText.isEmpty())
        return;
    auto* news = new TFormNews();
    news->setWindowIcon(QIcon(Iconky.value(IcoApplication)));
    news->Memo->setPlainText(QString(NewsText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    m_newsWindows.append(news);
    news->show();
}

void TFormUpdate::CancelClick()
{
    EndProgram();
}

void TFormUpdate::closeEvent(QCloseEvent* event)
{
    event->accept();
    EndProgram();
}

void TFormUpdate::EndProgram()
{
    m_ended = true;
    emit ProgramEnded();
}
