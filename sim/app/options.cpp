#include "app/options.h"

#include <QCommandLineParser>
#include <QRandomGenerator>
#include <device/device_constants.h>
#include <map>

namespace nodeq_sim {
namespace {

bool toInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = v;
    return true;
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:0".
bool parseListen(const QString& text, QHostAddress& address, quint16& port) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    int p = 0;
    if (!toInt(text.mid(colon + 1), 0, 65535, p))
        return false;
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    port = static_cast<quint16>(p);
    return true;
}

const std::map<QString, int>& wanModules() {
    static const std::map<QString, int> m = {
        {"none", device::MODEM_DEVICE_EMPTY},    {"bg96", device::MODEM_DEVICE_BG96},
        {"bg95", device::MODEM_DEVICE_BG95_M3},  {"eg91", device::MODEM_DEVICE_EG91},
        {"eg915u", device::MODEM_DEVICE_EG915U}, {"lora", device::MODEM_DEVICE_RAK}};
    return m;
}

} // namespace

bool parseOptions(const QStringList& arguments, SimOptions& options, QString& error,
                  bool& helpShown) {
    helpShown = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "nodeq-sim: a simulated NodeQ remote terminal unit that answers the device HTTP API.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption http(
        "http", "Listen for the HTTP API on ADDR:PORT (port 0: any free port).", "ADDR:PORT");
    const QCommandLineOption password(
        "password", "Device password (a password stored in the state file wins).", "P");
    const QCommandLineOption firmware(
        "firmware-version",
        QStringLiteral("Firmware version to report (default %1).").arg(device::FIRMWARE_VERSION),
        "N");
    const QCommandLineOption stateFile("state-file", "Keep configuration, password and log in F.",
                                       "F");
    const QCommandLineOption model(
        "model",
        QStringLiteral("Hardware model code (MODEL_, default %1).").arg(device::MODEL_DIN_V1), "N");
    const QCommandLineOption ext0(
        "ext0",
        QStringLiteral("Module type in expansion slot 1 (MODULE_, default %1).")
            .arg(device::MODULE_INPUTS),
        "N");
    const QCommandLineOption ext1(
        "ext1",
        QStringLiteral("Module type in expansion slot 2 (MODULE_, default %1).")
            .arg(device::MODULE_ANALOG_INPUTS),
        "N");
    const QCommandLineOption wan(
        "wan", "WAN module: none, bg96, bg95 (default), eg91, eg915u or lora.", "KIND");
    const QCommandLineOption tick("tick-ms", "Length of one simulation step (default 1000).", "N");
    const QCommandLineOption restart(
        "restart-ms", "How long a restart keeps the device silent (default 5000).", "N");
    const QCommandLineOption debugBuffer(
        "debug-buffer", "Size of the debug console buffer in bytes (default 16384).", "N");
    const QCommandLineOption seed("seed", "Seed of the simulation's randomness (default: random).",
                                  "N");
    const QCommandLineOption rejectLogin("fault-reject-login", "Refuse every password as wrong.");
    const QCommandLineOption http500("fault-http500", "Answer HTTP 500 with an error envelope.");
    const QCommandLineOption notEnvelope("fault-not-envelope",
                                         "Answer with an HTML page instead of an envelope.");
    const QCommandLineOption resetMidBody("fault-reset-mid-body",
                                          "Reset the connection half-way through the answer body.");
    const QCommandLineOption noAnswer("fault-no-answer", "Read requests and never answer them.");
    const QCommandLineOption delay("delay-ms", "Wait N ms before each answer.", "N");
    const QCommandLineOption oldFirmware(
        "fault-old-firmware",
        QStringLiteral("Report the old firmware version %1.").arg(kOldFirmwareVersion));
    const QCommandLineOption faultPath(
        "fault-path", "Apply the HTTP faults only to paths starting with PREFIX.", "PREFIX");
    parser.addOptions({help,  http,        password, firmware,    stateFile,    model,
                       ext0,  ext1,        wan,      tick,        restart,      debugBuffer,
                       seed,  rejectLogin, http500,  notEnvelope, resetMidBody, noAnswer,
                       delay, oldFirmware, faultPath});

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(help)) {
        helpShown = true;
        error = parser.helpText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument: " + parser.positionalArguments().first();
        return false;
    }
    if (!parser.isSet(http)) {
        error = "--http ADDR:PORT is required";
        return false;
    }
    if (!parseListen(parser.value(http), options.httpAddress, options.httpPort)) {
        error = "--http: expected ADDR:PORT, got " + parser.value(http);
        return false;
    }

    DeviceSettings& d = options.device;
    d.password = parser.value(password);
    d.stateFile = parser.value(stateFile);
    if (d.password.isEmpty() && d.stateFile.isEmpty()) {
        error = "--password is required (or a --state-file that holds one)";
        return false;
    }
    const auto intOption = [&](const QCommandLineOption& option, int low, int high, int& out) {
        if (!parser.isSet(option))
            return true;
        if (toInt(parser.value(option), low, high, out))
            return true;
        error = QStringLiteral("--%1: expected a whole number from %2 to %3")
                    .arg(option.names().first())
                    .arg(low)
                    .arg(high);
        return false;
    };
    int version = 0;
    if (parser.isSet(firmware)) {
        if (!intOption(firmware, 0, 65535, version))
            return false;
        d.firmwareVersion = version;
    }
    if (parser.isSet(oldFirmware))
        d.firmwareVersion = kOldFirmwareVersion;
    int debugBytes = static_cast<int>(d.debugBufferBytes);
    if (!intOption(model, 0, 255, d.hardware.model) || !intOption(ext0, 0, 255, d.hardware.ext0) ||
        !intOption(ext1, 0, 255, d.hardware.ext1) || !intOption(tick, 10, 3'600'000, d.tickMs) ||
        !intOption(restart, 0, 600'000, d.restartMs) ||
        !intOption(debugBuffer, 256, 64 * 1024 * 1024, debugBytes))
        return false;
    d.debugBufferBytes = static_cast<std::size_t>(debugBytes);
    if (parser.isSet(wan)) {
        const auto it = wanModules().find(parser.value(wan).toLower());
        if (it == wanModules().end()) {
            error = "--wan: expected none, bg96, bg95, eg91, eg915u or lora";
            return false;
        }
        d.wanModule = it->second;
    }
    if (parser.isSet(seed)) {
        bool ok = false;
        d.seed = parser.value(seed).toUInt(&ok);
        if (!ok) {
            error = "--seed: expected a whole number";
            return false;
        }
    } else {
        d.seed = QRandomGenerator::system()->generate();
    }
    d.rejectLogin = parser.isSet(rejectLogin);

    HttpFaults& f = options.faults;
    f.http500 = parser.isSet(http500);
    f.notEnvelope = parser.isSet(notEnvelope);
    f.resetMidBody = parser.isSet(resetMidBody);
    f.noAnswer = parser.isSet(noAnswer);
    f.pathPrefix = parser.value(faultPath);
    return intOption(delay, 0, 3'600'000, f.delayMs);
}

} // namespace nodeq_sim
