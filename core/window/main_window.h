#pragma once

#include <QWebEngineView>

class QWebChannel;
class QWebEngineProfile;

namespace ostrel {

class CoreChannel;

// The one window: the packaged page, with the core reachable over QWebChannel as "core".
// Closing it while the page holds unapplied changes asks the page first (the event
// "window_close_requested"); the page closes it once the user settled them.
class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    MainWindow(QWebEngineProfile* profile, CoreChannel* core);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CoreChannel* core_;
    bool closeAgreed_ = false;
};

// The named, persistent profile: the page's localStorage survives restarts.
QWebEngineProfile* createAppProfile(QObject* parent);

} // namespace ostrel
