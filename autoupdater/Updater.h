#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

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
// empty name makes the whole list unreadable and nothing is written. Each file is put in
// place by a rename on the one file system: the downloaded file, flushed to the disk by its
// downloader as its transfer ended, gets a second name beside its target (so the temporary
// copy stays until the delete step) and is renamed over the old file, so every old file is either untouched or replaced whole. A
// replaced file keeps its mode; a new one gets 0755 when it starts with an ELF header or
// "#!", else 0644.
//
// Threads: all of it runs on the GUI thread; the transfers run inside THTTPGet.
// Ownership: the per-file labels, icons and downloaders are children of the window; the
// news windows are kept by the window and freed with it (the program ends with it).
class TFormUpdate : public QWidget
{
    Q_OBJECT
public:
    // The pictures of Iconky by index.
    enum IconIndex { IcoWaiting = 0, IcoWorking = 1, IcoDone = 2, IcoFailed = 3, IcoApplication = 4 };

    explicit TFormUpdate(const QString& programDir = QCoreApplication::applicationDirPath(),
                         QWidget* parent = nullptr);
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
    void ControlDoneFile(const QString& fileName, qint64 fileSize);
    void ControlError();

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
    bool ReplaceFile(const QString& name);
    void EndProgram();
    int RowOf(QObject* sender) const;
    void PlaceAnchored();

    QString m_programDir;
    QList<TFormNews*> m_newsWindows;
    bool m_ended = false;
};
