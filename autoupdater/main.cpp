#include <curl/curl.h>

#include "Updater.h"
#include "platform/ui/Application.h"

int main(int, char** argv)
{
    // Before any thread starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);

    // The updater takes no arguments: the application object sees only the program's name.
    int appArgc = 1;
    char* appArgv[] = {argv[0], nullptr};
    TApplication app(appArgc, appArgv);
    TApplication::SetTitle(TFormUpdate::StartTitle());

    int result = 0;
    {
        TFormUpdate form;
        if (!form.Ended()) {
            QObject::connect(&form, &TFormUpdate::ProgramEnded, &app, [] { QCoreApplication::exit(0); });
            form.show();
            result = app.exec();
        }
    }
    curl_global_cleanup();
    return result;
}
