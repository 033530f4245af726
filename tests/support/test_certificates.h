#pragma once

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QTemporaryDir>

namespace test_support {

// A server a verifying client must refuse: its certificate (see TestCertificates::
// issueServers), whether the client trusts the test CA, and the reason the configurator gives
// after "error sending request for url (…): " (Qt's words).
struct TlsRefusal {
    const char* certificate;
    bool trustTestCa;
    const char* reason;
};
inline constexpr TlsRefusal kTlsRefusals[] = {
    {"loopback", false,
     "SSL handshake failed: The issuer certificate of a locally looked up certificate could not "
     "be found"},
    {"elsewhere", true,
     "SSL handshake failed: The host name did not match any of the valid hosts for this "
     "certificate"},
};

// A throwaway certificate authority and server certificates it signs, made with the openssl
// command line in a temporary folder that lives as long as the object. P-256 keys, valid for
// two days.
class TestCertificates {
public:
    TestCertificates() {
        ok_ = dir_.isValid() &&
              run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", path("ca.key"), "-out", caFile(), "-days", "2", "-subj",
                   "/CN=Ostrel throwaway test CA"});
    }
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // Everything so far worked; error() says what did not.
    bool ok() const { return ok_; }
    const QString& error() const { return error_; }
    QString caFile() const { return path("ca.pem"); }

    // A server certificate `name`.pem with its key `name`.key, for the subjectAltName
    // entries `altNames` ("IP:127.0.0.1,DNS:localhost").
    bool issue(const QString& name, const QString& altNames) {
        QFile extensions(path(name + ".ext"));
        if (!ok_ || !extensions.open(QIODevice::WriteOnly))
            return ok_ = false;
        extensions.write("subjectAltName=" + altNames.toUtf8() +
                         "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        extensions.close();
        ok_ =
            run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", keyFile(name), "-out", path(name + ".csr"), "-subj", "/CN=" + name}) &&
            run({"x509", "-req", "-in", path(name + ".csr"), "-CA", caFile(), "-CAkey",
                 path("ca.key"), "-set_serial", QString::number(++serial_), "-days", "2",
                 "-extfile", extensions.fileName(), "-out", certFile(name)});
        return ok_;
    }
    // "loopback" for 127.0.0.1 and localhost, "elsewhere" for another host's name.
    bool issueServers() {
        return issue("loopback", "IP:127.0.0.1,DNS:localhost") &&
               issue("elsewhere", "DNS:elsewhere.invalid");
    }
    QString certFile(const QString& name) const { return path(name + ".pem"); }
    QString keyFile(const QString& name) const { return path(name + ".key"); }
    QList<QSslCertificate> ca() const { return QSslCertificate::fromPath(caFile()); }

    // The server side of TLS with certificate `name`, for an in-process QSslServer.
    QSslConfiguration serverConfiguration(const QString& name) const {
        QFile key(keyFile(name));
        key.open(QIODevice::ReadOnly);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(QSslCertificate::fromPath(certFile(name)));
        tls.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        return tls;
    }

private:
    QString path(const QString& file) const { return dir_.filePath(file); }

    bool run(const QStringList& args) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), args);
        if (openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
            openssl.exitCode() == 0)
            return true;
        error_ = "openssl " + args.join(' ') + ": " + openssl.errorString() + " " +
                 QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }

    QTemporaryDir dir_;
    bool ok_ = false;
    int serial_ = 0;
    QString error_;
};

} // namespace test_support
