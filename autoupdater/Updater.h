#pragma once

#include <QCoreApplication>
#include <QHash>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <sys/types.h>

class QFrame;
class QPushButton;
class THTTPGet;
class TFormNews;

// A label that reports a click of the left mouse button (the window's "Novinky ..." link).
class TLinkLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The updater's only window at start. Creating it makes the temporary folder beside the
// program and asks the service for the new version's file list; the list answer starts
// every listed download at once; when all of them have arrived with their listed sizes the
// files replace the old ones in the program's folder and the temporary files go.
//
// Inputs are only the program's folder, the service's list and the downloaded files.
// Listed names must be plain file names: a name with a folder part, "." or "..", or an
// empty name makes the whole list unreadable and nothing is written. Before the downloads
// start, what an earlier run left under the listed names goes, so every download is a new
// file; the files are put in place by Install (each old file untouched or replaced whole).
// At most MaxRunningDownloads transfers run at once (each holds a socket and its file); the
// others wait their turn in list order, their rows already showing them as started.
//
// After a failed download each download that was still running gets its own box, one box
// after another, never one inside another; a row that never started ends failed without one.
// The window grows by a row for each file as long as it stays within the screen's available
// height; beyond it the rows scroll inside the window, whose foot stays shown.
//
// Every text from the service or from a file is shown as plain text.
//
// Threads: all of it runs on the GUI thread; the transfers run inside THTTPGet.
// Ownership: the downloaders are children of the window, the per-file labels and icons
// children of the window's blocks of rows (see-through children of the window); the news
// windows are kept by the window and freed with it (the program ends with it).
class TFormUpdate : public QWidget
{
    Q_OBJECT
public:
    // The pictures of Iconky by index.
    enum IconIndex { IcoWaiting = 0, IcoWorking = 1, IcoDone = 2, IcoFailed = 3, IcoApplication = 4 };
    // Downloads that run at once, well inside the usual limit of 1024 open files.
    static constexpr int MaxRunningDownloads = 64;

    // `programDir`: the program's folder, where it installs; `fileMask`: the process's umask,
    // which the new files it adds are masked with (the program reads it before any thread
    // starts).
    TFormUpdate(const QString& programDir, mode_t fileMask, QWidget* parent = nullptr);
    ~TFormUpdate() override;

    // The application title that the program starts with.
    static QString StartTitle();
    // True once the run has asked the program to end (before or after the message loop runs).
    bool Ended() const { return m_ended; }
    // The Iconky picture a state icon shows (-1 for none).
    static int ShownIcon(const QLabel* icon);

    // Components.
    QLabel* Logo = nullptr;
    QLabel* Nadpis = nullptr;
    QLabel* GetInfoIco = nullptr;
    QLabel* GetInfoLab = nullptr;
    QLabel* DownIco = nullptr;
    QLabel* DownLab = nullptr;
    QLabel* CopyIco = nullptr;
    QLabel* CopyLab = nullptr;
    QLabel* DelIco = nullptr;
    QLabel* DelLab = nullptr;
    QLabel* Aktual = nullptr;
    TLinkLabel* News = nullptr;
    QFrame* Lajna = nullptr;
    QPushButton* Cancel = nullptr;
    THTTPGet* InfoGet = nullptr;
    QList<QPixmap> Iconky;

    // Run state; the lists are parallel, indexed by the entry's position in the list.
    QString NewsText;
    int FileCount = 0;
    QStringList FileNames;
    QList<qint32> FileSizes;
    QList<QLabel*> FileIcons;
    QList<QLabel*> FileLabels;
    QList<THTTPGet*> FileGetters;
    QString TempDir;
    QString ServerFolder;
    int DoneCount = 0;
    int OkCount = 0;

    // Handlers.
    void FormCreate();
    void InfoGetDoneString(const QByteArray& result);
    void InfoGetError();
    void CancelClick();
    void NewsClick();
    void ControlProgress(qint64 totalSize, qint64 readed);
    // Sender is the downloader (passed by the connection: QObject::sender() costs time in
    // the number of connections, which thousands of rows make large).
    void ControlDoneFile(THTTPGet* sender, const QString& fileName, qint64 fileSize);
    void ControlError(THTTPGet* sender);

signals:
    // The run asks the program to end (main quits its message loop).
    void ProgramEnded();
    // Every text put on the status line, in order (a progress text shown again is not repeated).
    void StatusShown(const QString& status);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void SetIcon(QLabel* icon, int index);
    void ShowStatus(const QString& status);
    // A progress step: the status line, and the caption and application title
    // "Melodrove Vizozi - Updater - " + step.
    void ShowProgress(const QString& status, const QString& step);
    void ListFailure();
    void FailRow(int row);
    void CompletionCheck();
    void Replacement();
    void CopyFailed();
    void StartWaitingDownloads();
    void AbortRow(int row);
    void EndProgram();
    int RowOf(const THTTPGet* sender) const;
    void PlaceAnchored();

    QString m_programDir;
    mode_t m_fileMask;
    QList<TFormNews*> m_newsWindows;
    bool m_ended = false;
    QHash<const THTTPGet*, int> m_rows;   // each downloader's row
    QList<bool> m_aborted;                // per row: AbortRow has run for it
    int m_nextStart = 0;                  // rows before it have been started
    int m_running = 0;                    // started transfers that have not reported their end
    bool m_failed = false;                // a row has failed: nothing more starts
    QList<int> m_boxRows;                 // failed rows whose box has not been shown yet
    bool m_showingBoxes = false;          // FailRow is showing the failure boxes
    bool m_notSuccessful = false;         // every download ended with a size, one of them wrong
};
