#include <curl/curl.h>

#include "Main.h"
#include "platform/ui/Application.h"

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
        auto* form = new TFormMain;
        form->show();
        if (!ApplicationTerminated())
            rc = app.exec();
        delete form;
    }
    curl_global_cleanup();
    return rc;
}
