#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace ostrel {

// The page is served from app://ui/..., straight out of the executable's resources.
inline constexpr char kAppScheme[] = "app";
inline constexpr char kAppHost[] = "ui";

// Must run before the application object is created.
void registerAppScheme();

QUrl appStartUrl();
bool isAppUrl(const QUrl& url);

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

} // namespace ostrel
