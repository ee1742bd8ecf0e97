#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QString>

class QLabel;
class THTTPGet;
class TIniFile;
class TImage;
class TShape;

// The loader window of the start-up: borderless, white, 273 x 153, centred on the screen. It
// sends the update check when it shows, handles the answer (client ID, update offer, service
// message, catalogue size), places the main window and closes itself. Shown modally by the main
// window's show step; GUI thread only.
class TFormLoader : public QDialog
{
    Q_OBJECT
public:
    explicit TFormLoader(QWidget* parent = nullptr);
    ~TFormLoader() override;

    // Tests capture the start of the updater instead of running it: program path, working folder.
    using UpdaterStart = std::function<void(const QString& program, const QString& workingFolder)>;
    static void SetUpdaterStartHook(UpdaterStart hook);

    // "0.#" of bytes / 1048576 with the locale's decimal separator.
    static QString FormatSizeMB(qint64 bytes);
    // Where a window of `window` pixels starts when centred on `screen` pixels (half to even).
    static int CentreCoordinate(int screen, int window);

    TShape* Okraj = nullptr;
    TImage* Logo = nullptr;
    QLabel* lbl_verze = nullptr;
    QLabel* Info = nullptr;
    THTTPGet* HTTPGetUpp = nullptr;
    std::unique_ptr<TIniFile> LoaderIni;

    void FormCreate();
    void FormShow();
    void HTTPGetUppDoneString(const QByteArray& result);
    void HTTPGetUppError();
    void PlaceMainWindow();

    // Only the answer and the failure path close the loader: keys (Escape included) and close
    // requests from outside do nothing.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Failure();
    bool m_sent = false;
    bool m_handled = false;
};
