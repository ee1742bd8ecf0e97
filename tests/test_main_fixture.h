#pragma once

// A headless run of the client against the local catalogue service: a temporary settings
// file and registry store, message boxes recorded and answered, the updater's start captured.

#include <memory>

#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>
#include <QTest>

#include "CatalogueService.h"
#include "service/Data.h"
#include "Loader.h"
#include "Main.h"
#include "platform/ini/IniFile.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Dialogs.h"

inline const QString TestRegistryKey = QStringLiteral("\\Software\\MDRV\\InstallData\\English\\");

struct ClientRun
{
    QTemporaryDir dir;
    CatalogueService svc;
    QList<Dialogs::Box> boxes;
    bool confirmAnswer = false;
    QList<QPair<QString, QString>> updaterStarts;
    std::unique_ptr<TFormMain> form;

    QString iniPath() const { return dir.filePath(QStringLiteral("MeloVizozi.ini")); }

    // Once per test program, after the service listens.
    void setUp()
    {
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
        TFormMain::SetSettingsFilePath(iniPath());
        Dialogs::SetBoxHook([this](const Dialogs::Box& box) {
            boxes << box;
            return box.kind == Dialogs::BoxKind::Confirm && confirmAnswer;
        });
        TFormLoader::SetUpdaterStartHook([this](const QString& program, const QString& folder) {
            updaterStarts << qMakePair(program, folder);
        });
        TFormMain::SetOpenUrlHook([](const QString&) {});
    }

    // Before every test: no window, no settings, no registry, default service answers.
    void reset()
    {
        form.reset();
        ResetApplicationTerminated();
        QFile::remove(iniPath());
        QDir(TRegistry::StoreFolder()).removeRecursively();
        boxes.clear();
        updaterStarts.clear();
        confirmAnswer = false;
        svc.clearScripts();
        svc.setUpdateAnswer(QStringLiteral("12345"), false, QStringLiteral("0"), QString(), QStringLiteral("777"));
        svc.clearRequests();
    }

    // The start-up: creation, then the show step with its modal loader (returns when it closed).
    TFormMain* start()
    {
        form = std::make_unique<TFormMain>();
        form->show();
        return form.get();
    }

    void writeIni(const QString& section, const QString& key, const QString& value)
    {
        TIniFile(iniPath()).WriteString(section, key, value);
    }
    QString readIni(const QString& section, const QString& key, const QString& def = QStringLiteral("<none>"))
    {
        return TIniFile(iniPath()).ReadString(section, key, def);
    }
    void writeHashCode(const QString& value)
    {
        TRegistry reg;
        QVERIFY(reg.OpenKey(TestRegistryKey, true));
        reg.WriteString(QStringLiteral("HashCode"), value);
    }
    QString readHashCode()
    {
        TRegistry reg;
        if (!reg.OpenKeyReadOnly(TestRegistryKey) || !reg.ValueExists(QStringLiteral("HashCode")))
            return QStringLiteral("<none>");
        return reg.ReadString(QStringLiteral("HashCode"));
    }

    QList<RecordedRequest> updateChecks() const { return svc.requestsTo("/engine/update.php"); }
    QList<RecordedRequest> searches() const { return svc.requestsTo("/engine/finder.php"); }
};
