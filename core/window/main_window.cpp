/*
 * Sets up the web profile and the window around the page, and decides whether a close goes
 * through. The constructor registers the core object and inserts the bootstrap script before it
 * loads the start address, so the page finds the bridge from its first script on. A close refused
 * because the core's flag is held turns into an event for the page, whose agreement comes back as
 * a signal that closes the window.
 */
#include "window/main_window.h"

#include "app/app_info.h"
#include "window/app_page.h"
#include "window/app_scheme.h"
#include "window/core_channel.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QStandardPaths>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace ostrel {
namespace {

// Qt's QWebChannel client plus the hand-over the page's bridge looks for: window.ostrelCore,
// a promise of the "core" object.
QWebEngineScript channelBootstrap() {
    QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    client.open(QIODevice::ReadOnly);
    QString source = QString::fromUtf8(client.readAll());
    // Must come after the client source, which defines the QWebChannel used here. The promise lets
    // page code wait for the core while the channel is still connecting.
    source += QStringLiteral("\nwindow.ostrelCore = new Promise(function (resolve) {"
                             "  new QWebChannel(qt.webChannelTransport, function (channel) {"
                             "    resolve(channel.objects.core);"
                             "  });"
                             "});\n");
    QWebEngineScript script;
    script.setName(QStringLiteral("ostrel-bridge"));
    script.setSourceCode(source);
    // DocumentCreation runs the script ahead of the page's own, and MainWorld shares their window
    // object; from an isolated world they would not see ostrelCore.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

} // namespace

QWebEngineProfile* createAppProfile(QObject* parent) {
    auto* profile = new QWebEngineProfile(QString::fromLatin1(kWebProfileName), parent);
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    profile->setPersistentStoragePath(base + QStringLiteral("/web"));
    profile->setCachePath(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                          QStringLiteral("/web"));
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
    return profile;
}

MainWindow::MainWindow(QWebEngineProfile* profile, CoreChannel* core) : core_(core) {
    setWindowTitle(QString::fromLatin1(kProductName));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/128x128.png"));
    icon.addFile(QStringLiteral(":/icons/128x128@2x.png"));
    setWindowIcon(icon);
    resize(kInitialWidth, kInitialHeight);
    setMinimumSize(kMinimumWidth, kMinimumHeight);

    auto* page = new AppPage(profile, this);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("core"), core);
    core->setPage(page);
    page->setWebChannel(channel);
    page->scripts().insert(channelBootstrap());
    // window.close() from the page closes the window, like the title bar's button.
    connect(page, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
    // The flag is set before close() because that call runs closeEvent at once, while the page's
    // hold may still be on; otherwise the page would be asked again.
    connect(core, &CoreChannel::closeAgreed, this, [this] {
        closeAgreed_ = true;
        close();
    });
    // A page that reloads or whose renderer ended can no longer answer: nothing holds the close.
    connect(page, &QWebEnginePage::loadStarted, core, [core] { core->holdClose(false); });
    connect(page, &QWebEnginePage::renderProcessTerminated, core,
            [core] { core->holdClose(false); });
    setPage(page);
    setUrl(appStartUrl());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // With closeHeld() true, the first attempt is ignored and the window stays open. After
    // closeAgreed_ turns true, the same check falls through to the base class even if the hold was
    // not lifted.
    if (core_->closeHeld() && !closeAgreed_) {
        event->ignore();
        // Emitted on the core's own signal, so the page receives it the same way as the hub's
        // events.
        emit core_->event(QStringLiteral("window_close_requested"), QStringLiteral("{}"));
        return;
    }
    QWebEngineView::closeEvent(event);
}

} // namespace ostrel
