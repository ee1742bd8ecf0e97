// The local catalogue service as a program, for trying the client by hand:
//   catalogue-service [--port N] [--throttle BYTES_PER_SECOND]
// Listens on the built-in service address unless --port names another port, and serves a
// larger catalogue of longer recordings than the tests use.

#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "CatalogueService.h"

// Parses the options, loads twelve generated recordings into the service, then listens and runs
// the event loop until the program is quit. It returns 1 without entering the loop when listening
// fails.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("catalogue-service"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local MP3 catalogue service on loopback"));
    parser.addHelpOption();
    QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (default: the built-in address)."),
                                  QStringLiteral("N"));
    QCommandLineOption throttleOption(QStringLiteral("throttle"), QStringLiteral("Limit stream and download bodies to this many bytes/s."),
                                      QStringLiteral("bytes/s"));
    parser.addOption(portOption);
    parser.addOption(throttleOption);
    // QCommandLineParser::process prints help or an option error and ends the program here, so a
    // bad command line never builds the service.
    parser.process(app);

    CatalogueService service;

    // Each row becomes one recording: seconds gives its length and kbps its bitrate, and seconds,
    // hz and kbps are all passed to makeMp3.
    struct Row { const char* title; const char* artist; const char* album; const char* genre; int seconds; int hz; int kbps; };
    static const Row rows[] = {
        {"Píseň o řece", "Jiřina Šťastná", "Řeky a potoky", "Folk", 42, 440, 128},
        {"Žluťoučký kůň", "Úpěl Ďábelský", "Ódy", "Rock", 35, 523, 128},
        {"Večerní šumění", "Jiřina Šťastná", "Řeky a potoky", "Folk", 58, 392, 192},
        {"Čas na čaj", "Kapela Dobrý den", "Odpoledne", "Pop", 31, 660, 96},
        {"Měsíční sonáta", "Orchestr Brno", "Klasika živě", "Klasika", 60, 330, 160},
        {"Ať žije rock", "Úpěl Ďábelský", "Ódy", "Rock", 45, 880, 128},
        {"Horácké tance", "Cimbálka Dřevěný Kůň", "Z Vysočiny", "Lidová", 37, 294, 128},
        {"Noční tramvaj", "Kapela Dobrý den", "Město", "Pop", 50, 587, 192},
        {"Šumavské jezero", "Orchestr Brno", "Krajiny", "Klasika", 55, 349, 160},
        {"Jaro v Brně", "Ěva Říhová", "Ročník 2001", "Jazz", 40, 494, 128},
        {"Ďáblova houslička", "Úpěl Ďábelský", "Ódy", "Rock", 33, 740, 112},
        {"Ukolébavka", "Jiřina Šťastná", "Dětem", "Folk", 30, 262, 96},
    };
    QList<CatalogueRecording> list;
    // n is raised while the id is built, so every later line in the loop sees it one-based. The
    // ids run 2001 to 2012, the first row gets rating 1 + 7 % 5 = 3, so "3.0", and number 3, and
    // rows 4, 8 and 12 get mayRate false.
    int n = 0;
    for (const Row& r : rows) {
        CatalogueRecording rec;
        rec.id = QString::number(2001 + n++);
        rec.title = QString::fromUtf8(r.title);
        rec.artist = QString::fromUtf8(r.artist);
        rec.album = QString::fromUtf8(r.album);
        rec.genre = QString::fromUtf8(r.genre);
        // Minutes and seconds with the seconds padded to two digits: 42 gives "0:42" and 60 gives
        // "1:00".
        rec.length = QStringLiteral("%1:%2").arg(r.seconds / 60).arg(r.seconds % 60, 2, 10, QLatin1Char('0'));
        rec.rating = QString::number(1 + (n * 7) % 5) + QStringLiteral(".0");
        rec.number = QString::number(n * 3);
        rec.bitrate = QString::number(r.kbps);
        rec.mayRate = n % 4 != 0;
        rec.mp3 = CatalogueService::makeMp3(r.seconds, r.hz, r.kbps);
        // The size is the byte count of the generated MP3 itself, so the advertised size matches
        // the body served.
        rec.size = QString::number(rec.mp3.size());
        list.append(rec);
    }
    service.setRecordings(list);
    // A throttle value that is not a number reads as 0.
    if (parser.isSet(throttleOption))
        service.setMediaThrottle(parser.value(throttleOption).toLongLong());

    // The port is cast to 16 bits, so only the low 16 bits are kept: 70000 becomes 4464. A value
    // that is not a number becomes 0.
    const bool ok = parser.isSet(portOption) ? service.listen(static_cast<quint16>(parser.value(portOption).toUInt()))
                                             : service.listenOnBuiltIn();
    if (!ok) {
        std::fprintf(stderr, "catalogue-service: cannot listen (port taken?)\n");
        return 1;
    }
    // The flush matters when stdout is a pipe: there it is fully buffered, and the line would not
    // reach a script waiting for it before the event loop starts.
    std::printf("catalogue-service: listening on %s\n", qPrintable(service.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
