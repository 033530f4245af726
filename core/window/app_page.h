#pragma once

#include <QWebEnginePage>

namespace ostrel {

// The page of the window: stays on the packaged page; web links go to the system browser.
class AppPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    // Page console lines below warning level reach the terminal only when this is on; the
    // page's own console (the browser's tools) always has them.
    static void setRelayAllConsoleLines(bool on);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
};

} // namespace ostrel
