#pragma once

#include <utility>

#include <QList>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class THTTPGet;

// Rules of a download that do not need a window.
namespace Down {

// The target file for the name the user chose: the extension of the file-name part (from its
// last dot on) replaced by ".mp3", ".mp3" appended when the name has no dot. Dots in folder
// names do not count.
QString TargetFileName(const QString& chosen);

// readSoFar / totalSize as a whole percentage, an exact half going to the even neighbour;
// 0 when totalSize is 0.
qint64 Percent(qint64 totalSize, qint64 readSoFar);

// True for an address this window may fetch: an http or https address with a host.
bool IsFetchableURL(const QString& url);

} // namespace Down

// One download window: fetches DownURL straight into DownTarget with a transfer of its own,
// shows its progress and ends as done or failed. A top-level window without a parent (its own
// taskbar entry) that frees itself when closed; any number run side by side, independently.
//
// The opener creates it with `new`, sets the four Down* fields and calls show(); the first show
// fills the texts and starts the transfer. Closing it (the button, the caption bar, Alt+F4)
// asks "Chcete zrušit stahování?" only while the transfer runs; a close that goes ahead stops
// the transfer first, and nothing of it reaches the window afterwards. The target file is
// never deleted. When the program quits, every download window stops its transfer first and
// then closes without the question; the partial files stay. GUI thread only.
class TFormDown : public QWidget
{
    Q_OBJECT
public:
    TFormDown();
    ~TFormDown() override;

    QString DownURL;      // the file's address, exactly as received
    QString DownTarget;   // full path of the target file
    QString DownTitle;    // title + " - " + artist
    QString DownHeading;  // DownTitle + " " + album
    bool DownDone = false;

    // The window's state icon: 0 downloading, 1 done, 2 failed.
    int IconIndex() const { return m_iconIndex; }
    // The transfer component; null once the window has let go of its transfer.
    THTTPGet* Transfer() const { return HTTPGet; }

    QLabel* lbl_stahuji = nullptr;
    QLabel* lbl_z = nullptr;
    QLabel* lbl_do = nullptr;
    QLabel* lbl_velikost = nullptr;
    QLabel* lbl_stazeno = nullptr;
    QProgressBar* pb_stazeno = nullptr;
    QLabel* lbl_procent = nullptr;
    QPushButton* btn_storno = nullptr;
    // The three 16 x 16 state pictures: 0 downloading, 1 done, 2 failed.
    QList<QPixmap> ikony;

    void FormCreate();
    void FormShow();
    void HTTPGetProgress(qint64 TotalSize, qint64 Readed);
    void HTTPGetDoneFile(const QString& FileName, qint64 FileSize);
    void HTTPGetError();
    void btn_stornoClick();
    void FormCloseQuery(bool& CanClose);
    void FormClose();

    // The program is quitting: every open download window stops its transfer, then closes
    // without asking.
    static void EndAll();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void StopDownload();
    void SetStateIcon(int index);
    // Shows the latest progress report, when one has not been shown yet.
    void ShowProgress();

    // Shortest time between two repaints of the progress texts.
    static constexpr int TextInterval = 50;
    std::pair<qint64, qint64> m_progress;   // the latest report: declared size, bytes so far
    bool m_progressPending = false;         // the latest report is not shown yet
    QTimer m_textTimer;                     // runs for TextInterval after each repaint, then
                                            // shows a report held meanwhile

    THTTPGet* HTTPGet = nullptr;
    int m_iconIndex = 0;
    bool m_shown = false;
    bool m_ending = false;
};
