#include "window/app_page.h"

#include "platform/platform_services.h"
#include "window/app_scheme.h"

#include <QDesktopServices>
#include <cstdio>

namespace ostrel {
namespace {

void openOutside(const QUrl& url) {
    if (isBrowsableUrl(url.toString().toStdString()))
        QDesktopServices::openUrl(url);
}

// Receives the navigation of a page that asked for a new window, hands it to the system
// browser and goes away.
class ExternalLinkPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        openOutside(url);
        deleteLater();
        return false;
    }
};

} // namespace

bool AppPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) {
    if (isAppUrl(url))
        return true;
    if (isMainFrame)
        openOutside(url);
    return false;
}

QWebEnginePage* AppPage::createWindow(WebWindowType) {
    return new ExternalLinkPage(profile(), this);
}

namespace {
bool relayAllConsoleLines = false;
}

void AppPage::setRelayAllConsoleLines(bool on) {
    relayAllConsoleLines = on;
}

void AppPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                       int line, const QString& source) {
    // The page's debug lines (one per command call) would fill the terminal; warnings and
    // errors always come through. The page never logs secrets.
    if (level < WarningMessageLevel && !relayAllConsoleLines)
        return;
    std::fprintf(stderr, "[page] %s (%s:%d)\n", qPrintable(message), qPrintable(source), line);
}

} // namespace ostrel
