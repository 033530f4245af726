/*
 * Runs the program as a window, a page server or a batch command reader, as the command line asks.
 * Arguments are parsed first and the simulator's address goes into the environment, because the
 * core services built later read it there. Each mode then builds its own CoreServices, connects a
 * front end to the registry and events, and runs the event loop, whose exit code becomes the
 * program's. Front ends are declared after the services, so they are destroyed before them.
 */
#include "app/app_info.h"
#include "app/command_line.h"
#include "app/core_services.h"
#include "app/quit_on_signals.h"
#include "batch/batch_runner.h"
#include "serve/serve_server.h"
#include "window/app_page.h"
#include "window/app_scheme.h"
#include "window/core_channel.h"
#include "window/main_window.h"
#include "window/rendering.h"
#include "window/window_platform.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QWebEngineProfile>
#include <cstdio>
#include <iostream>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace ostrel;

namespace {

// Called before CoreServices is built in every mode, since Qt derives per-application storage
// paths from these names.
void describeApplication() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
}

// QCoreApplication::arguments() cannot be used here: no application object exists yet.
QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Flushed line by line because stdout into a pipe is block-buffered, and a program waiting for one
// answer before sending the next line would otherwise hang.
void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::unique_ptr<PlatformServices> headlessPlatform(SecretStore& secrets) {
    return std::make_unique<PlatformServices>(secrets);
}

int runServe(QCoreApplication& app, const CommandLine& options) {
    quitOnTerminationSignals();
    CoreServices core(headlessPlatform);
    ServeServer server(core.registry(), core.platform(), core.events());
    QString error;
    if (!server.listen(options.port, &error)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     qPrintable(error));
        return 1;
    }
    // Printed only after listen() has succeeded, so whoever reads the address can connect at once;
    // with port 0 the real number is not known earlier.
    writeLine(server.startUrl().toString().toStdString());
    return app.exec();
}

int runBatch(QCoreApplication& app) {
    CoreServices core(headlessPlatform);
    BatchRunner runner(core.registry(), core.events(), writeLine);
    StdinLineReader reader;
    // The runner is the connection's context object, so lines emitted by the reading thread are
    // queued and handled on the runner's own thread.
    QObject::connect(&reader, &StdinLineReader::lineRead, &runner,
                     [&runner](const QByteArray& line) { runner.addLine(line.toStdString()); });
    QObject::connect(&reader, &StdinLineReader::inputEnded, &runner, &BatchRunner::endOfInput);
    // The end of input does not quit by itself: it is passed to the runner, and the loop ends when
    // the runner reports that it has finished.
    QObject::connect(&runner, &BatchRunner::finished, &app, &QCoreApplication::quit);
    // Started after the connections, so that no early line is lost.
    reader.start();
    const int code = app.exec();
    // The reading thread must have ended before reader goes out of scope.
    reader.wait();
    return code;
}

int runWindow(int argc, char** argv, const CommandLine& options) {
#ifdef Q_OS_UNIX
    // The web engine's sandbox cannot run as root; a normal user keeps it.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        // Has to be set before the web engine starts; a value the user has already given is left
        // alone.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    // This attribute and the custom scheme must both be in place before the QApplication is
    // constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerAppScheme();
    QApplication app(argc, argv);
    describeApplication();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
    AppPage::setRelayAllConsoleLines(options.verbose);
    // The web engine's start-up report (a screenful) only when asked for; QT_LOGGING_RULES
    // still overrides this.
    if (!options.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    quitOnTerminationSignals();
    setUpRendering();

    // The services are needed to build the window, yet the platform needs the window. The lambda
    // therefore captures this variable by reference; it runs inside the CoreServices constructor,
    // while the pointer is still null, and the pointer is filled in once the window exists.
    QWidget* window = nullptr;
    CoreServices core([&window](SecretStore& secrets) {
        return std::make_unique<WindowPlatformServices>(secrets, window);
    });
    QWebEngineProfile* profile = createAppProfile(&app);
    CoreChannel channel(core.registry(), core.platform(), core.events());
    auto mainWindow = std::make_unique<MainWindow>(profile, &channel);
    window = mainWindow.get();
    mainWindow->show();
    const int code = app.exec();
    // Cleared before the window is destroyed, so the variable never holds a dangling pointer
    // during teardown.
    window = nullptr;
    mainWindow.reset(); // the page goes before its profile
    return code;
}

} // namespace

int main(int argc, char** argv) {
    // The command line is read before any application object: --version, --help and usage
    // errors need no display.
    const CommandLine options = parseCommandLine(argumentsOf(argc, argv));
    // Without the option, a value already in the environment stays in effect.
    if (!options.bleSim.isEmpty())
        qputenv("OSTREL_BLE_SIM", options.bleSim.toUtf8()); // read by BtState
    if (options.mode == Mode::Window) {
        // Tested before QApplication is constructed, because Qt aborts the process when it cannot
        // reach a display.
        if (const auto missing = missingDisplay()) {
            std::fprintf(stderr, "%s\n", qPrintable(*missing));
            return 2;
        }
        return runWindow(argc, argv, options);
    }
    // Without a window no GUI is needed: serve and batch modes run on a display-less box.
    QCoreApplication app(argc, argv);
    describeApplication();
    return options.mode == Mode::Serve ? runServe(app, options) : runBatch(app);
}
