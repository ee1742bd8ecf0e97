#pragma once

#include <QString>
#include <QTemporaryDir>

#include "CatalogueService.h"

// Certificates made for one test run by the openssl command, in a temporary folder that goes
// with the object: a certificate authority of the run and three server identities.
struct TestCertificates
{
    QTemporaryDir dir;
    QString authorityFile;      // the run's certificate authority (PEM)
    TlsIdentity trusted;        // issued by the run's authority for 127.0.0.1
    TlsIdentity otherHost;      // issued by the run's authority for another host name only
    TlsIdentity selfSigned;     // for 127.0.0.1, issued by no authority anyone trusts

    // False (with a warning) when a certificate could not be made.
    bool make();
};

// Every transfer started from now on (THTTPGet and the player's stream reader) trusts the
// authority in `authorityFile` instead of the system's certificate store; an empty name
// returns to the system's store. Call while no transfer runs.
void TrustTestAuthority(const QString& authorityFile);
