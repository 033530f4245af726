// The window benchmark's peer: the least a QWebEngineView + QWebChannel window needs to show
// a login form, built the way the app builds its window (1100 x 720, a named profile with
// persistent storage, the page from a custom scheme, the channel client injected at document
// creation). Its one channel method answers at once, so a call measures the bridge alone.
// With OSTREL_PEER_TICK_MS=N the page also calls it every N ms and shows the time it answered:
// the least a page costs that shows a changing reading.
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFuture>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QtConcurrent/QtConcurrentRun>
#include <unistd.h>

namespace {

// A login form like the app's first screen: two fields and a button, usable once the
// channel's object has arrived.
const char kPage[] = R"(<!doctype html>
<html lang="es"><head><meta charset="UTF-8"><title>Peer</title>
<style>body{font-family:sans-serif;margin:0;display:grid;place-items:center;height:100vh}
form{display:grid;gap:.5rem;width:20rem}</style></head>
<body><form id="login"><input id="host" placeholder="Dirección"><input id="pass" type="password">
<button id="connect" type="button" disabled>Conectar</button><span id="state">…</span></form>
<script>
window.ostrelCore.then(function (core) {
  var state = document.getElementById('state');
  document.getElementById('connect').disabled = false;
  state.textContent = 'Listo';
  performance.mark('login-interactive');
  var tick = Number(new URLSearchParams(location.search).get('tick'));
  if (tick > 0) setInterval(function () {
    core.invoke('noop', '{}', function () { state.textContent = new Date().toLocaleString(); });
  }, tick);
});
</script></body></html>)";

class PeerScheme : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        auto* buffer = new QBuffer(job);
        buffer->setData(QByteArray(kPage));
        job->reply("text/html", buffer);
    }
};

class PeerCore : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE QFuture<QString> invoke(const QString&, const QString&) {
        return QtFuture::makeReadyFuture(QStringLiteral(R"({"ok":true,"result":null})"));
    }
};

QWebEngineScript channelBootstrap() {
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QString source = QString::fromUtf8(client.readAll());
    source += QStringLiteral("\nwindow.ostrelCore = new Promise(function (resolve) {"
                             "  new QWebChannel(qt.webChannelTransport, function (channel) {"
                             "    resolve(channel.objects.core);"
                             "  });"
                             "});\n");
    QWebEngineScript script;
    script.setName(QStringLiteral("peer-bridge"));
    script.setSourceCode(source);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

int main(int argc, char** argv) {
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QWebEngineUrlScheme scheme("peer");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ostrel-window-peer"));

    auto* profile = new QWebEngineProfile(QStringLiteral("ostrel-window-peer"), &app);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    profile->setPersistentStoragePath(base + QStringLiteral("/web"));
    profile->setCachePath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                          QStringLiteral("/web"));
    profile->installUrlSchemeHandler("peer", new PeerScheme(profile));

    PeerCore core;
    auto view = std::make_unique<QWebEngineView>();
    view->resize(1100, 720);
    auto* page = new QWebEnginePage(profile, view.get());
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("core"), &core);
    page->setWebChannel(channel);
    page->scripts().insert(channelBootstrap());
    view->setPage(page);
    QUrl url(QStringLiteral("peer://page/index.html"));
    const int tickMs = qEnvironmentVariableIntValue("OSTREL_PEER_TICK_MS");
    if (tickMs > 0)
        url.setQuery(QStringLiteral("tick=%1").arg(tickMs));
    view->setUrl(url);
    view->show();
    const int code = app.exec();
    view.reset();
    return code;
}

#include "window_peer.moc"
