#pragma once

#include <QString>

// The texts and keys that more than one place of the programs uses, each named once.
namespace Keys {

// The agent every request of both programs sends.
inline const QString UserAgent = QStringLiteral("Melodrove Client");

// The box after a request that failed or an answer that could not be read.
inline const QString RequestFailedText = QStringLiteral("Při dotazu na server došlo k chybě. ");
// The same box of the start window after the update request, written without the trailing blank.
inline const QString UpdateRequestFailedText = QStringLiteral("Při dotazu na server došlo k chybě.");

// The updater's temporary folder beside it, where the listed files are downloaded: never a
// listed name itself.
inline const QString UpdateTempFolder = QStringLiteral("update.tmp");

// The registry copy of the client ID: key path and value name.
inline const QString RegistryKey = QStringLiteral("\\Software\\MDRV\\InstallData\\English\\");
inline const QString RegistryClientIdValue = QStringLiteral("HashCode");

// The client's settings file: sections, then the keys of each.
namespace Settings {
inline const QString Hlavni = QStringLiteral("Hlavni");
inline const QString AAPouzivat = QStringLiteral("AAPouzivat");
inline const QString PomatovatFind = QStringLiteral("PomatovatFind");
inline const QString PosledniFind = QStringLiteral("PosledniFind");

inline const QString Playlisty = QStringLiteral("Playlisty");
inline const QString Pomatovat = QStringLiteral("Pomatovat");
inline const QString Posledni = QStringLiteral("Posledni");

inline const QString Cesty = QStringLiteral("Cesty");
inline const QString PLS = QStringLiteral("PLS");
inline const QString PLO = QStringLiteral("PLO");
inline const QString MP3D = QStringLiteral("MP3D");

inline const QString Okno = QStringLiteral("Okno");
inline const QString Top = QStringLiteral("Top");
inline const QString Left = QStringLiteral("Left");
inline const QString Volume = QStringLiteral("Volume");
} // namespace Settings

} // namespace Keys
