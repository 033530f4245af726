#include "window/app_scheme.h"

#include "ui_files/ui_files.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace ostrel {

void registerAppScheme() {
    QWebEngineUrlScheme scheme(kAppScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure and CORS-enabled so module scripts and dynamic imports load from it.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QUrl appStartUrl() {
    return QUrl(QStringLiteral("app://ui/index.html"));
}

bool isAppUrl(const QUrl& url) {
    // Exact comparison is enough because QUrl stores scheme and host in lower case.
    return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost);
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (!isAppUrl(url) || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    auto file = readUiFile(url.path());
    if (!file) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The reply is read after this function returns, so the buffer must outlive it; as a child of
    // the job it is freed with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(file->data);
    job->reply(file->mimeType, buffer);
}

} // namespace ostrel
