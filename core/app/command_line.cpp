/*
 * Turns the program's arguments into a checked CommandLine and tells whether a window has a
 * display to open on. Parsing goes in a fixed order: the web engine's share is cut off, the rest
 * is parsed, help and version are answered, and only then are the mode, port and simulator address
 * checked. Both printing helpers end the process, so a CommandLine that is returned has passed
 * every check. The display test reads only the environment and does not depend on the parse.
 */
#include "app/command_line.h"

#include "app/app_info.h"
#include "bt_client/sim_ble_central.h"

#include <QCommandLineParser>
#include <cstdio>
#include <cstdlib>

namespace ostrel {
namespace {

// The options of the manual page, in its words.
constexpr char kHelp[] =
    "uso: ostrel-configurator [--ble-sim HOST:PUERTO] [--verbose]\n"
    "     ostrel-configurator --serve [--port N]\n"
    "     ostrel-configurator --batch\n"
    "\n"
    "Sin opciones abre la ventana del configurador de equipos NodeQ.\n"
    "\n"
    "  --serve               sin ventana: sirve la página y su puente en 127.0.0.1 e imprime\n"
    "                        la dirección que hay que abrir en un navegador de este equipo\n"
    "  --port N              el puerto de --serve (por omisión, uno libre cualquiera)\n"
    "  --batch               sin ventana ni página: lee un comando JSON por línea de la entrada\n"
    "                        estándar y escribe una respuesta JSON por línea en la salida\n"
    "  --ble-sim HOST:PUERTO Bluetooth LE a través de la radio virtual del simulador\n"
    "  --verbose             la ventana muestra en el terminal todas las líneas de la consola\n"
    "                        de la página, no solo avisos y errores (también OSTREL_VERBOSE=1)\n"
    "  --webEngineArgs ...   lo que sigue es para el motor web (solo la ventana)\n"
    "  --version             muestra la versión\n"
    "  -h, --help            muestra esta ayuda\n";

// Status 2 sets a usage error apart from the 0 of print(); callers need no return after it.
[[noreturn]] void usageError(const QString& text) {
    std::fprintf(stderr, "ostrel-configurator: %s\n", qPrintable(text));
    std::exit(2);
}

// fputs adds no newline, so the text must bring its own, as kHelp and the version line do.
[[noreturn]] void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
    std::exit(0);
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Descriptions stay empty because kHelp is printed in place of the parser's own help; a new
    // option has to be added in both places.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption serve(QStringLiteral("serve"), QString());
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("N"),
                                  QStringLiteral("0"));
    const QCommandLineOption batch(QStringLiteral("batch"), QString());
    const QCommandLineOption verbose(QStringLiteral("verbose"), QString());
    const QCommandLineOption bleSim(QStringLiteral("ble-sim"), QString(),
                                    QStringLiteral("HOST:PORT"));
    parser.addOptions({help, version, serve, port, batch, verbose, bleSim});
    // What follows --webEngineArgs belongs to the web engine.
    const qsizetype split = arguments.indexOf(QStringLiteral("--webEngineArgs"));
    // parse() reports failure instead of exiting and works without an application object. With
    // "app --verbose --webEngineArgs --x" the split is 2, so the parser sees only "app --verbose".
    if (!parser.parse(split < 0 ? arguments : arguments.mid(0, split)))
        usageError(parser.errorText() + QStringLiteral(" (--help muestra las opciones)"));
    // Help wins over version, stray arguments and bad values, but not over an unknown option,
    // which has already failed in parse().
    if (parser.isSet(help))
        print(kHelp);
    if (parser.isSet(version)) {
        const QByteArray line = QByteArray("ostrel-configurator ") + kVersion + '\n';
        print(line.constData());
    }
    if (!parser.positionalArguments().isEmpty())
        usageError(QStringLiteral("argumento inesperado: ") + parser.positionalArguments().first());

    CommandLine line;
    // Checked before the mode is set; otherwise the batch assignment below would silently override
    // serve.
    if (parser.isSet(serve) && parser.isSet(batch))
        usageError(QStringLiteral("--serve y --batch no pueden usarse juntos"));
    if (parser.isSet(serve))
        line.mode = Mode::Serve;
    if (parser.isSet(batch))
        line.mode = Mode::Batch;
    bool ok = false;
    // Without --port the option's default "0" is converted, so ok stays true. Negative, empty or
    // non-numeric text clears ok; 65536 converts but fails the range check, which must come before
    // the cast, since the cast would wrap it to 0.
    const uint value = parser.value(port).toUInt(&ok);
    if (!ok || value > 65535)
        usageError(QStringLiteral("--port necesita un número de 0 a 65535"));
    line.port = static_cast<quint16>(value);
    if (parser.isSet(bleSim)) {
        QString host;
        quint16 simPort = 0;
        // The split host and port are only a validity test and are dropped; the text is passed on
        // whole.
        if (!parseBleSimTarget(parser.value(bleSim), &host, &simPort))
            usageError(QStringLiteral("--ble-sim necesita HOST:PUERTO"));
        line.bleSim = parser.value(bleSim);
    }
    // Only the exact value 1 counts; "0" or "true" in the variable leaves it off.
    line.verbose = parser.isSet(verbose) || qEnvironmentVariable("OSTREL_VERBOSE") == "1";
    return line;
}

// An empty result means the window may be tried. Variables that are set but empty count as
// missing, and outside Unix, or on macOS, nothing is checked.
std::optional<QString> missingDisplay() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A platform chosen by hand (offscreen, a VNC plugin …) needs no display of its own.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return std::nullopt;
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return std::nullopt;
    return QStringLiteral("ostrel-configurator: no hay pantalla para abrir la ventana (ni DISPLAY "
                          "ni WAYLAND_DISPLAY); sin ventana, ostrel-configurator --serve sirve "
                          "la página a un navegador de este equipo.");
#else
    return std::nullopt;
#endif
}

} // namespace ostrel
