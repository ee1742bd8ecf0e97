#include <curl/curl.h>

#include <QCoreApplication>

#include "Main.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Application.h"
#include "platform/ui/TermSignals.h"

// The client's entry: the application object titled "Melodrove Vizozi" and the main window,
// the only window created at start; the message loop runs until the application ends.
int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int rc = 0;
    {
        TApplication app(argc, argv);
        TApplication::SetTitle(QStringLiteral("Melodrove Vizozi"));
        TApplication::setApplicationName(QStringLiteral("MeloVizozi"));
        // SIGTERM, SIGINT and SIGHUP end the program through the main window's close step,
        // as closing the window does. exit() (not quit(), which does nothing before the
        // message loop runs) then ends every modal loop that is running, a box of the
        // start-up, the loader, or the close step's own box after a second signal, and
        // lets any later one return at once.
        TFormMain* form = nullptr;
        bool endRequested = false;
        TermSignals::Install([&] {
            endRequested = true;
            if (form)
                form->close();
            QCoreApplication::exit(0);
        });
        form = new TFormMain;
        if (!endRequested)
            form->show();
        if (endRequested)
            form->close();   // a signal while the window was being made: its close step now
        else if (!ApplicationTerminated())
            rc = app.exec();
        delete form;
        // No transfer may still be inside curl when curl's global state goes.
        THTTPGet::EndTransfers();
    }
    curl_global_cleanup();
    return rc;
}
