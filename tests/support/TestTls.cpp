/*
 * Makes a run's certificates with the openssl command and points curl at the run's authority.
 * TestCertificates::make creates the authority first. It then issues two server certificates from
 * that authority and makes one self-signed. TrustTestAuthority stores the authority's file name
 * and installs a hook that applies it to each new curl handle.
 */
#include "TestTls.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <curl/curl.h>

#include "platform/http/CurlHandleHook.h"

namespace {

// Read by the transfers' threads; written only while no transfer runs.
QByteArray g_authorityFile;

// The hook calls this for a curl handle and sets CURLOPT_CAINFO on it to the stored authority
// file.
void trustAuthority(void* curl)
{
    curl_easy_setopt(static_cast<CURL*>(curl), CURLOPT_CAINFO, g_authorityFile.constData());
}

bool openssl(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // Each command gets sixty seconds. A timeout, a crash or a nonzero exit logs the merged output
    // and returns false.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(args.join(u' ')), p.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

bool TestCertificates::make()
{
    if (!dir.isValid())
        return false;
    const auto file = [this](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // An EC key and a certificate valid for two days, without the machine's configuration file.
    const auto request = [&](const QString& cert, const QString& key, const QString& subject, const QStringList& extra) {
        QFile config(file("openssl.cnf"));
        // A minimal [req] configuration is written once per folder, so openssl takes no settings
        // from the machine's own file.
        if (!config.exists() && (!config.open(QIODevice::WriteOnly) || config.write("[req]\ndistinguished_name=dn\n[dn]\n") < 0))
            return false;
        config.close();
        return openssl(QStringList{"req", "-config", config.fileName(), "-x509", "-newkey", "ec", "-pkeyopt",
                                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", subject,
                                   "-keyout", key, "-out", cert} + extra);
    };
    authorityFile = file("authority.pem");
    const QString authorityKey = file("authority.key");
    // Appended to a request, these arguments sign the new certificate with the run's authority
    // instead of its own key.
    const QStringList byAuthority{"-CA", authorityFile, "-CAkey", authorityKey, "-addext", "basicConstraints=CA:FALSE"};
    trusted = {file("trusted.pem"), file("trusted.key")};
    otherHost = {file("other.pem"), file("other.key")};
    selfSigned = {file("self.pem"), file("self.key")};
    // The authority must be made first, because the next two requests read its files. The && chain
    // stops at the first certificate that fails.
    return request(authorityFile, authorityKey, "/CN=Test authority",
                   {"-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"})
        && request(trusted.certificateFile, trusted.keyFile, "/CN=127.0.0.1",
                   QStringList{"-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"} + byAuthority)
        && request(otherHost.certificateFile, otherHost.keyFile, "/CN=service.example",
                   QStringList{"-addext", "subjectAltName=DNS:service.example"} + byAuthority)
        && request(selfSigned.certificateFile, selfSigned.keyFile, "/CN=127.0.0.1",
                   {"-addext", "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=CA:FALSE"});
}

void TrustTestAuthority(const QString& authorityFile)
{
    g_authorityFile = QFile::encodeName(authorityFile);
    // An empty name removes the hook, so handles made afterwards use curl's default certificate
    // store.
    MeloHttp::SetCurlHandleHook(authorityFile.isEmpty() ? nullptr : &trustAuthority);
}
