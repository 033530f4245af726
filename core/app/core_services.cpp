#include "app/core_services.h"

#include "app/app_info.h"
#include "app/register_commands.h"

#include <QSslCertificate>
#include <QtGlobal>

namespace ostrel {
namespace {

// For tests only: OSTREL_TEST_EXTRA_CA names a PEM file of certificate authorities that the
// shared HTTP client trusts besides the system's trust store (a test's throwaway CA).
QList<QSslCertificate> testExtraCaCertificates() {
    const QString path = qEnvironmentVariable("OSTREL_TEST_EXTRA_CA");
    if (path.isEmpty())
        return {};
    const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (certificates.isEmpty())
        qWarning("OSTREL_TEST_EXTRA_CA: no certificate in %s", qPrintable(path));
    return certificates;
}

} // namespace

CoreServices::CoreServices(const PlatformFactory& makePlatform)
    : secrets_(QString::fromLatin1(kProductName)),
      platform_(makePlatform(secrets_)), rtuHttp_{httpClient_},
      registry_(CommandContext{rtuHttp_, mqtt_, serial_, bt_, events_}) {
    rtuHttp_.extraCaCertificates = testExtraCaCertificates();
    registerCommands(registry_);
}

} // namespace ostrel
