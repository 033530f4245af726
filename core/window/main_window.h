#pragma once

#include <QWebEngineView>

class QWebChannel;
class QWebEngineProfile;

namespace ostrel {

class CoreChannel;

// The one window: the packaged page, with the core reachable over QWebChannel as "core".
class MainWindow : public QWebEngineView {
    Q_OBJECT
public:
    MainWindow(QWebEngineProfile* profile, CoreChannel* core);
};

// The named, persistent profile: the page's localStorage survives restarts.
QWebEngineProfile* createAppProfile(QObject* parent);

} // namespace ostrel
