#include "app/app_info.h"
#include "app/core_services.h"
#include "app/quit_on_signals.h"
#include "batch/batch_runner.h"
#include "bt_client/sim_ble_central.h"
#include "serve/serve_server.h"
#include "window/app_scheme.h"
#include "window/core_channel.h"
#include "window/main_window.h"
#include "window/rendering.h"
#include "window/window_platform.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QWebEngineProfile>
#include <cstdio>
#include <iostream>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace ostrel;

namespace {

enum class Mode { Window, Serve, Batch };

struct Options {
    Mode mode = Mode::Window;
    // Read by runServe alone; 0 leaves the choice of a free port to the system.
    quint16 port = 0;
};

// Must run before parseOptions, whose --version prints the version set here, and before paths are
// asked for: QStandardPaths builds the application's own folders from the organization and
// application names.
void describeApplication() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kProductName));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));
    QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganization));
}

Options parseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Configures NodeQ remote terminal units."));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption serve(QStringLiteral("serve"),
                             QStringLiteral("No window: serve the page on 127.0.0.1."));
    QCommandLineOption port(QStringLiteral("port"),
                            QStringLiteral("Port for --serve (default: any free port)."),
                            QStringLiteral("N"), QStringLiteral("0"));
    QCommandLineOption batch(QStringLiteral("batch"),
                             QStringLiteral("Run JSON-line commands from standard input."));
    // Declared for the --help text; the flag itself is cut off before parsing.
    QCommandLineOption engineArgs(QStringLiteral("webEngineArgs"),
                                  QStringLiteral("Arguments for the web engine (window only)."));
    QCommandLineOption bleSim(QStringLiteral("ble-sim"),
                              QStringLiteral("Bluetooth LE through the simulator at HOST:PORT."),
                              QStringLiteral("HOST:PORT"));
    parser.addOptions({serve, port, batch, engineArgs, bleSim});
    // Unknown options after --webEngineArgs belong to the web engine.
    const qsizetype split = arguments.indexOf(QStringLiteral("--webEngineArgs"));
    // Drops --webEngineArgs and all that follows, as process() exits on an unknown option. With
    // `app --port 0 --webEngineArgs --x`, split is 3 and the parser sees the first three
    // arguments.
    parser.process(split < 0 ? arguments : arguments.mid(0, split));

    Options options;
    if (parser.isSet(serve) && parser.isSet(batch)) {
        std::fprintf(stderr, "--serve and --batch cannot be used together\n");
        std::exit(2);
    }
    if (parser.isSet(serve))
        options.mode = Mode::Serve;
    if (parser.isSet(batch))
        options.mode = Mode::Batch;
    bool ok = false;
    const uint value = parser.value(port).toUInt(&ok);
    // Text, a negative number or an empty value clears `ok`. The upper bound protects the cast
    // below: 70000 would otherwise wrap to 4464.
    if (!ok || value > 65535) {
        std::fprintf(stderr, "--port needs a number from 0 to 65535\n");
        std::exit(2);
    }
    options.port = static_cast<quint16>(value);
    if (parser.isSet(bleSim)) {
        QString host;
        quint16 simPort = 0;
        if (!parseBleSimTarget(parser.value(bleSim), &host, &simPort)) {
            std::fprintf(stderr, "--ble-sim needs HOST:PORT\n");
            std::exit(2);
        }
        // Takes effect because CoreServices, which holds the BtState, is built after parsing in
        // all three modes.
        qputenv("OSTREL_BLE_SIM", parser.value(bleSim).toUtf8()); // read by BtState
    }
    return options;
}

// Works without a QCoreApplication, since none exists yet. The first match wins, so --serve with
// --batch still avoids the window, and parseOptions then refuses the pair with exit code 2.
Mode modeFromArgv(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--webEngineArgs")
            break;
        if (arg == "--serve")
            return Mode::Serve;
        if (arg == "--batch")
            return Mode::Batch;
    }
    return Mode::Window;
}

void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output to a pipe is block-buffered; without the flush, a caller that awaits each
    // answer before sending its next line would wait forever.
    std::fflush(stdout);
}

// The platform factory for the modes without a window: the base class itself, where runWindow
// supplies a subclass that is also given the window.
std::unique_ptr<PlatformServices> headlessPlatform(SecretStore& secrets) {
    return std::make_unique<PlatformServices>(secrets);
}

int runServe(QCoreApplication& app, const Options& options) {
    quitOnTerminationSignals();
    CoreServices core(headlessPlatform);
    ServeServer server(core.registry(), core.platform(), core.events());
    QString error;
    if (!server.listen(options.port, &error)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u: %s\n", options.port,
                     qPrintable(error));
        return 1;
    }
    // Printed after listen() succeeds, so a caller that reads this line can connect at once, even
    // when the port was chosen by the system.
    writeLine(server.startUrl().toString().toStdString());
    return app.exec();
}

int runBatch(QCoreApplication& app) {
    CoreServices core(headlessPlatform);
    BatchRunner runner(core.registry(), core.events(), writeLine);
    StdinLineReader reader;
    // Both connections name the runner as receiver, so signals emitted on another thread are
    // queued to the runner's thread in order, and the end of input cannot overtake an earlier
    // line. They are made before start() so that no line is missed.
    QObject::connect(&reader, &StdinLineReader::lineRead, &runner,
                     [&runner](const QByteArray& line) { runner.addLine(line.toStdString()); });
    QObject::connect(&reader, &StdinLineReader::inputEnded, &runner, &BatchRunner::endOfInput);
    QObject::connect(&runner, &BatchRunner::finished, &app, &QCoreApplication::quit);
    reader.start();
    const int code = app.exec();
    // Lets the reader finish before the locals go, in reverse order: reader, runner, core.
    reader.wait();
    return code;
}

int runWindow(int argc, char** argv) {
#ifdef Q_OS_UNIX
    // The web engine's sandbox cannot run as root; a normal user keeps it.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    // This attribute and the custom scheme must both be set before the QApplication is
    // constructed; Qt WebEngine does not pick them up later.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    registerAppScheme();
    QApplication app(argc, argv);
    describeApplication();
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kAppIdentifier));
    // The result is dropped because the mode is already known; the call still serves --help and
    // --version, rejects bad options and sets the simulator's variable.
    parseOptions(app.arguments());
    quitOnTerminationSignals();
    setUpRendering();

    // CoreServices calls the factory in its constructor, before a main window exists, so `window`
    // is still null then. It is filled in once the window is built and cleared before the window
    // is destroyed.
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
    window = nullptr;
    mainWindow.reset(); // the page goes before its profile
    return code;
}

} // namespace

int main(int argc, char** argv) {
    if (modeFromArgv(argc, argv) == Mode::Window)
        return runWindow(argc, argv);
    // Without a window no GUI is needed: serve and batch modes run on a display-less box.
    QCoreApplication app(argc, argv);
    describeApplication();
    const Options options = parseOptions(app.arguments());
    return options.mode == Mode::Serve ? runServe(app, options) : runBatch(app);
}
