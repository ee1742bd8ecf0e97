#include <curl/curl.h>

#include <sys/stat.h>

#include "Updater.h"
#include "platform/http/HTTPGet.h"
#include "platform/ui/Application.h"
#include "platform/ui/TermSignals.h"

int main(int, char** argv)
{
    // Before any thread starts: curl's global state, and the umask, which the system tells
    // only by setting it (a file that another thread made in between would take the mask
    // set for the moment).
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const mode_t fileMask = ::umask(0);
    ::umask(fileMask);

    // The updater takes no arguments: the application object sees only the program's name.
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    TApplication app(appArgc, appArgv);
    TApplication::SetTitle(TFormUpdate::StartTitle());

    // SIGTERM, SIGINT and SIGHUP end the program as "Ukončit" does: running downloads are
    // cut off and the old files stay as they are. The replacement of the old files runs to
    // its end within one event, so a signal that comes meanwhile is handled once every file
    // has been put in place whole. exit() (not quit(), which does nothing before the message
    // loop runs) ends every modal loop that is running, such as a failure box, and lets any
    // later one return at once.
    TFormUpdate* form = nullptr;
    bool endRequested = false;
    TermSignals::Install([&] {
        endRequested = true;
        if (form)
            form->CancelClick();
        QCoreApplication::exit(0);
    });

    int result = 0;
    {
        TFormUpdate update(QCoreApplication::applicationDirPath(), fileMask);
        form = &update;
        if (!update.Ended() && !endRequested) {
            QObject::connect(&update, &TFormUpdate::ProgramEnded, &app, [] { QCoreApplication::exit(0); });
            update.show();
            result = app.exec();
        }
        form = nullptr;
    }
    // No transfer may still be inside curl when curl's global state goes.
    THTTPGet::EndTransfers();
    curl_global_cleanup();
    return result;
}
