/*
 * Turns the command line of the simulator into a SimOptions. Small text parsers for addresses,
 * ports and bounded numbers serve one large function, which declares the options, parses them, and
 * checks them group by group. Each front end (HTTP, MQTT, ThingsBoard, Modbus TCP, serial,
 * Bluetooth LE) has its own settings, and groups that depend on a front end are refused without
 * it. Numeric values and fault switches come last, because they write into settings the earlier
 * steps created. The first problem found ends the work with a message that names the option.
 */
#include "app/options.h"

#include "app/state_options.h"

#include <QCommandLineParser>
#include <QRandomGenerator>
#include <device/device_constants.h>
#include <map>

namespace nodeq_sim {
namespace {

// The bounds are inclusive, and `out` is written only on success, so a caller's default survives
// bad text. Text that is no number, or that overflows an int, fails through `ok` before the range
// is looked at.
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
    // The last colon separates the port, so the colons inside an IPv6 address stay with the host:
    // "[::1]:8080" splits at index 5 into "[::1]" and "8080", and the brackets then come off. A
    // colon at index 0 means an empty host and is refused like a missing one.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    int p = 0;
    // Port 0 passes, since a listener may ask for any free port. The upper bound is what makes the
    // later cast to quint16 lossless.
    if (!toInt(text.mid(colon + 1), 0, 65535, p))
        return false;
    // QHostAddress::setAddress reads numeric addresses and looks up no names, so "localhost" needs
    // its own case; it becomes the IPv4 loopback address.
    if (host == QLatin1String("localhost"))
        address = QHostAddress(QHostAddress::LocalHost);
    else if (!address.setAddress(host))
        return false;
    port = static_cast<quint16>(p);
    return true;
}

// "host:1883", "[::1]:1883": a host name or address and a port (1-65535).
bool parseHostPort(const QString& text, QString& host, quint16& port) {
    // Unlike a listen address, the host may be a name, so it is kept as text and not checked as an
    // address. `host` may already be overwritten when this returns false; the caller passes a
    // local object for that reason to matter little.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    int p = 0;
    // The empty check is needed after the brackets are removed: "[]:1883" has its colon at index 2
    // and gets past the first test, but leaves no host. Port 0 is refused here because it cannot
    // be connected to.
    if (host.isEmpty() || !toInt(text.mid(colon + 1), 1, 65535, p))
        return false;
    port = static_cast<quint16>(p);
    return true;
}

// "127.0.1.5", "127.0.1.5:1502", "[::1]", "[::1]:1502", "::1": an address, port 502 unless
// one is given.
bool parseModbusListen(const QString& text, QHostAddress& address, quint16& port) {
    // The form of the text decides whether it holds a port: brackets first, then exactly one
    // colon, otherwise the whole text is the address. `address` and `port` are outputs, and `port`
    // may be set even if the address then proves invalid.
    QString host = text;
    QString portText;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            return false;
        // For "[::1]:1502" the closing bracket is at index 4, so the host is the 3 characters
        // "::1" and the rest is ":1502". Nothing may follow the bracket except a colon and a port.
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            portText = rest.mid(1);
        }
    } else if (text.count(':') == 1) {
        // One colon can only be the port separator. Text with more colons and no brackets is left
        // whole as an IPv6 address, so "::1:1502" names an address and keeps port 502; a port
        // after an IPv6 address needs the brackets.
        host = text.section(':', 0, 0);
        portText = text.section(':', 1);
    }
    int p = 502;
    // portText stays null when the text held no port, and then toInt is skipped and p keeps 502.
    // Port 0 is accepted.
    if (!portText.isNull() && !toInt(portText, 0, 65535, p))
        return false;
    port = static_cast<quint16>(p);
    if (host == QLatin1String("localhost")) {
        address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    return address.setAddress(host);
}

// The keys must be lower case, because the lookup lowers what the user typed ("BG95" finds
// "bg95"). The same names are spelled out in the help text of --wan and in its error message, so a
// new module has to be added in all three places.
const std::map<QString, int>& wanModules() {
    static const std::map<QString, int> m = {
        {"none", device::MODEM_DEVICE_EMPTY},    {"bg96", device::MODEM_DEVICE_BG96},
        {"bg95", device::MODEM_DEVICE_BG95_M3},  {"eg91", device::MODEM_DEVICE_EG91},
        {"eg915u", device::MODEM_DEVICE_EG915U}, {"lora", device::MODEM_DEVICE_RAK}};
    return m;
}

} // namespace

// Returns true only when every check has passed. On false, `error` holds the text to show: a
// failure message, or the help or version text when helpShown is true, so callers must look at
// helpShown to tell the two apart. `options` may be partly filled by then and should not be used.
// The first entry of `arguments` is taken as the program name, as QCommandLineParser expects.
bool parseOptions(const QStringList& arguments, SimOptions& options, QString& error,
                  bool& helpShown) {
    helpShown = false;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "nodeq-sim: a simulated NodeQ remote terminal unit. It answers the device HTTP API and,\n"
        "as asked, RPC over MQTT (as the device) and Modbus.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption versionOption("version", "Show the version.");
    const QCommandLineOption http(
        "http", "Listen for the HTTP API on ADDR:PORT (port 0: any free port).", "ADDR:PORT");
    const QCommandLineOption password(
        "password", "Device password (a password stored in the state file wins).", "P");
    // The default quoted in a help text is for the reader alone. When an option is missing, the
    // value that counts is the one the settings object already holds, so a changed default must be
    // changed in both places.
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
    const QCommandLineOption mqttBroker(
        "mqtt-broker", "Connect as the device to the MQTT broker at HOST:PORT.", "HOST:PORT");
    const QCommandLineOption mqttTopic(
        "mqtt-topic", "RPC topic: requests on T, answers on T/response.", "T");
    const QCommandLineOption mqttUser("mqtt-user", "User name for the broker.", "U");
    const QCommandLineOption mqttPassword("mqtt-password", "Password for the broker.", "P");
    const QCommandLineOption mqttDelay("mqtt-delay-ms", "Publish MQTT answers N ms late.", "N");
    const QCommandLineOption mqttDrop("mqtt-fault-drop",
                                      "Carry MQTT requests out but never answer them.");
    const QCommandLineOption mqttNotJson("mqtt-fault-not-json",
                                         "Answer MQTT requests with text that is not JSON.");
    const QCommandLineOption mqttTwice("mqtt-fault-twice", "Answer MQTT requests twice.");
    const QCommandLineOption thingsboard(
        "thingsboard", "Serve a ThingsBoard server's REST API for this device on ADDR:PORT.",
        "ADDR:PORT");
    const QCommandLineOption tbUser("tb-user", "ThingsBoard user name.", "U");
    const QCommandLineOption tbPassword("tb-password", "ThingsBoard user's password.", "P");
    const QCommandLineOption tbDevice("tb-device", "ThingsBoard id of this device.", "ID");
    const QCommandLineOption tbTokenTtl(
        "tb-token-ttl-s", "Lifetime of a ThingsBoard access token (default 9000 s).", "N");
    const QCommandLineOption tbTlsCert(
        "tb-tls-cert", "Serve the ThingsBoard API over HTTPS with this PEM certificate (chain).",
        "F");
    const QCommandLineOption tbTlsKey("tb-tls-key",
                                      "The PEM private key (unencrypted) of --tb-tls-cert.", "F");
    const QCommandLineOption tbDelay(
        "tb-delay-ms", "The device answers RPCs through ThingsBoard N ms late.", "N");
    const QCommandLineOption tbNoAnswer(
        "tb-fault-no-answer", "The device never answers RPCs through ThingsBoard.");
    const QCommandLineOption modbus(
        "modbus", "Serve Modbus TCP on ADDR (port 502 unless ADDR:PORT).", "ADDR");
    const QCommandLineOption serial("serial", "Serve Modbus RTU on the serial port PATH.", "PATH");
    const QCommandLineOption serialUnit("serial-unit", "Modbus RTU unit id (default 1).", "N");
    const QCommandLineOption serialBaud("serial-baud", "Serial speed (default 9600).", "N");
    const QCommandLineOption serialParity("serial-parity", "Parity: none (default), even, odd.",
                                          "P");
    const QCommandLineOption modbusException(
        "modbus-exception",
        "Answer Modbus requests for FUNCTION that address ADDRESS with exception CODE "
        "(FUNCTION:ADDRESS:CODE, '*' for any; may be repeated).",
        "RULE");
    const QCommandLineOption modbusNoAnswer("modbus-no-answer",
                                            "Take Modbus requests and never answer them.");
    const QCommandLineOption faultMethod(
        "fault-method",
        "Apply the MQTT, ThingsBoard and Bluetooth LE answer faults only to requests for method "
        "NAME.",
        "NAME");
    const QCommandLineOption faultCount(
        "fault-count",
        "Apply the MQTT, ThingsBoard and Bluetooth LE answer faults only to the first N requests "
        "they select.",
        "N");
    const QCommandLineOption ble(
        "ble", "Serve the Bluetooth LE virtual radio on ADDR:PORT (port 0: any free port).",
        "ADDR:PORT");
    const QCommandLineOption bleName(
        "ble-name", "Local name the peripherals advertise (default NodeQ-Sim).", "NAME");
    const QCommandLineOption bleAddress(
        "ble-address", "Address of the first peripheral (default 4E:51:53:00:00:01).",
        "AA:BB:CC:DD:EE:FF");
    const QCommandLineOption bleCount(
        "ble-count", "Number of peripherals, at consecutive addresses (default 1).", "N");
    const QCommandLineOption bleMtu(
        "ble-mtu", "Largest notification an answer is cut into, in bytes (default 244).", "N");
    const QCommandLineOption bleDelay("ble-delay-ms", "Send Bluetooth LE answers N ms late.",
                                      "N");
    const QCommandLineOption bleNoRpc("ble-fault-no-rpc",
                                      "Leave out the JSON RPC characteristic 0xABF2.");
    const QCommandLineOption bleNoName("ble-fault-no-name",
                                       "Advertise the peripherals without a local name.");
    const QCommandLineOption bleShortFirst(
        "ble-fault-short-first", "Start answers with a notification of 2 bytes.");
    const QCommandLineOption bleZeroLength("ble-fault-zero-length",
                                           "Answer with a length of 0 and no text.");
    const QCommandLineOption bleNoise(
        "ble-fault-noise", "Send a 0xABF1 notification before every piece of an answer.");
    const QCommandLineOption bleCloseMidAnswer(
        "ble-fault-close-mid-answer", "Send half the answer, then lose the link.");
    // An option must be added to the parser before parse() runs, or the user's use of it is
    // rejected as unknown. A new option therefore needs its declaration, an entry in one of these
    // lists and the code that reads it.
    parser.addOptions({ble, bleName, bleAddress, bleCount, bleMtu, bleDelay, bleNoRpc, bleNoName,
                       bleShortFirst, bleZeroLength, bleNoise, bleCloseMidAnswer});
    parser.addOption(versionOption);
    parser.addOptions({help,         http,       password,    firmware,    stateFile,
                       model,        ext0,       ext1,        wan,         tick,
                       restart,      debugBuffer, seed,       rejectLogin, http500,
                       notEnvelope,  resetMidBody, noAnswer,  delay,       oldFirmware,
                       faultPath,    mqttBroker, mqttTopic,   mqttUser,    mqttPassword,
                       mqttDelay,    mqttDrop,   mqttNotJson, mqttTwice,   faultMethod,
                       faultCount,   thingsboard, tbUser,     tbPassword,  tbDevice,
                       tbTokenTtl,   tbTlsCert,  tbTlsKey,    tbDelay,     tbNoAnswer,
                       modbus,       serial,
                       serialUnit,   serialBaud, serialParity, modbusException,
                       modbusNoAnswer});
    // StateOptions declares options of its own. They join the same parser here, and the same
    // object reads their values back further down, after the other device settings are filled in.
    const StateOptions stateOptions;
    parser.addOptions(stateOptions.all());

    // parse() reports a failure to this function, where process() would print the message and end
    // the program itself. An unknown option fails here, before --help is looked at.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // Help and version come before every check of required options, so "--help" alone works
    // without a front end or a password.
    if (parser.isSet(help)) {
        helpShown = true;
        error = parser.helpText();
        return false;
    }
    if (parser.isSet(versionOption)) {
        helpShown = true;
        error = QStringLiteral("nodeq-sim " OSTREL_VERSION "\n");
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = "unexpected argument: " + parser.positionalArguments().first();
        return false;
    }
    // At least one of the six front ends has to be chosen, as the simulator could not be reached
    // otherwise.
    if (!parser.isSet(http) && !parser.isSet(mqttBroker) && !parser.isSet(thingsboard) &&
        !parser.isSet(modbus) && !parser.isSet(serial) && !parser.isSet(ble)) {
        error = "--http ADDR:PORT is required (unless another front end is given)";
        return false;
    }
    options.http = parser.isSet(http);
    if (options.http &&
        !parseListen(parser.value(http), options.httpAddress, options.httpPort)) {
        error = "--http: expected ADDR:PORT, got " + parser.value(http);
        return false;
    }
    if (parser.isSet(mqttBroker)) {
        // The settings are built in a local object and stored in `options` only after the checks
        // of this block, so a refused command line leaves no half-filled broker settings behind.
        // The ThingsBoard, serial and Bluetooth LE blocks work the same way.
        MqttSettings m;
        if (!parseHostPort(parser.value(mqttBroker), m.host, m.port)) {
            error = "--mqtt-broker: expected HOST:PORT, got " + parser.value(mqttBroker);
            return false;
        }
        m.topic = parser.value(mqttTopic);
        // '+' and '#' are MQTT wildcards, which are valid in a subscription but not in a topic
        // that is published to, and the answers go out on a topic derived from this one. An absent
        // --mqtt-topic gives an empty value and is caught by the same test.
        if (m.topic.isEmpty() || m.topic.contains('+') || m.topic.contains('#')) {
            error = "--mqtt-topic: a topic without wildcards is required with --mqtt-broker";
            return false;
        }
        m.user = parser.value(mqttUser);
        m.password = parser.value(mqttPassword);
        // The user name decides whether credentials are used; an empty name counts as none. A
        // password without a name would be silently useless, so it is an error.
        m.withCredentials = !m.user.isEmpty();
        if (!m.withCredentials && parser.isSet(mqttPassword)) {
            error = "--mqtt-password needs --mqtt-user";
            return false;
        }
        options.mqtt = m;
    } else {
        // Settings that mean nothing without a broker are refused instead of ignored. The MQTT
        // delay and fault options are not in this list: they are read later whether or not a
        // broker is given.
        for (const QCommandLineOption* o : {&mqttTopic, &mqttUser, &mqttPassword}) {
            if (parser.isSet(*o)) {
                error = "--" + o->names().first() + " needs --mqtt-broker";
                return false;
            }
        }
    }

    if (parser.isSet(thingsboard)) {
        TbSettings t;
        if (!parseListen(parser.value(thingsboard), t.address, t.port)) {
            error = "--thingsboard: expected ADDR:PORT, got " + parser.value(thingsboard);
            return false;
        }
        t.user = parser.value(tbUser);
        t.password = parser.value(tbPassword);
        t.deviceId = parser.value(tbDevice);
        if (t.user.isEmpty() || t.password.isEmpty() || t.deviceId.isEmpty() ||
            t.deviceId.contains('/')) {
            error = "--thingsboard needs --tb-user, --tb-password and --tb-device (without '/')";
            return false;
        }
        t.tlsCertFile = parser.value(tbTlsCert);
        t.tlsKeyFile = parser.value(tbTlsKey);
        // The comparison is true when exactly one of the two is empty: a certificate without a key
        // gives false != true and is refused. Both missing is fine and leaves TLS files unset.
        if (t.tlsCertFile.isEmpty() != t.tlsKeyFile.isEmpty()) {
            error = "--tb-tls-cert and --tb-tls-key go together";
            return false;
        }
        // The token lifetime is not set yet; it is read near the end, straight into this stored
        // copy.
        options.thingsboard = t;
    } else {
        for (const QCommandLineOption* o :
             {&tbUser, &tbPassword, &tbDevice, &tbTokenTtl, &tbTlsCert, &tbTlsKey}) {
            if (parser.isSet(*o)) {
                error = "--" + o->names().first() + " needs --thingsboard";
                return false;
            }
        }
    }

    options.modbus = parser.isSet(modbus);
    if (options.modbus &&
        !parseModbusListen(parser.value(modbus), options.modbusAddress, options.modbusPort)) {
        error = "--modbus: expected an address (optionally ADDR:PORT), got " +
                parser.value(modbus);
        return false;
    }
    if (parser.isSet(serial)) {
        SerialSettings s;
        s.path = parser.value(serial);
        // Without --serial-parity the text is empty, and like "none" it leaves the parity
        // SerialSettings starts with. Unit id and speed follow later, through intOption.
        const QString parity = parser.value(serialParity).toLower();
        if (parity == QLatin1String("even"))
            s.parity = QSerialPort::EvenParity;
        else if (parity == QLatin1String("odd"))
            s.parity = QSerialPort::OddParity;
        else if (!parity.isEmpty() && parity != QLatin1String("none")) {
            error = "--serial-parity: expected none, even or odd";
            return false;
        }
        options.serial = s;
    } else {
        for (const QCommandLineOption* o : {&serialUnit, &serialBaud, &serialParity}) {
            if (parser.isSet(*o)) {
                error = "--" + o->names().first() + " needs --serial";
                return false;
            }
        }
    }
    // The option may be repeated, and the rules are appended in the order they were given. They
    // are checked even if no Modbus front end is chosen, so a malformed rule is always reported.
    for (const QString& rule : parser.values(modbusException)) {
        const auto parsed = ModbusFaults::parseRule(rule);
        if (!parsed) {
            error = "--modbus-exception: expected FUNCTION:ADDRESS:CODE, got " + rule;
            return false;
        }
        options.modbusFaults.exceptions.push_back(*parsed);
    }
    options.modbusFaults.noAnswer = parser.isSet(modbusNoAnswer);

    if (parser.isSet(ble)) {
        BleSettings b;
        if (!parseListen(parser.value(ble), b.address, b.port)) {
            error = "--ble: expected ADDR:PORT, got " + parser.value(ble);
            return false;
        }
        // isSet separates an absent option, which keeps the default name, from an explicitly empty
        // one, which is an error. The limit counts UTF-8 bytes, not characters, so a name of 101
        // letters "ñ" is 202 bytes and too long.
        if (parser.isSet(bleName)) {
            b.name = parser.value(bleName);
            if (b.name.isEmpty() || b.name.toUtf8().size() > 200) {
                error = "--ble-name: expected 1 to 200 bytes of text";
                return false;
            }
        }
        if (parser.isSet(bleAddress)) {
            const auto first = parseBleAddress(parser.value(bleAddress));
            if (!first) {
                error = "--ble-address: expected AA:BB:CC:DD:EE:FF, got " +
                        parser.value(bleAddress);
                return false;
            }
            b.firstAddress = *first;
        }
        options.ble = b;
    } else {
        for (const QCommandLineOption* o :
             {&bleName, &bleAddress, &bleCount, &bleMtu, &bleDelay, &bleNoRpc, &bleNoName,
              &bleShortFirst, &bleZeroLength, &bleNoise, &bleCloseMidAnswer}) {
            if (parser.isSet(*o)) {
                error = "--" + o->names().first() + " needs --ble";
                return false;
            }
        }
    }

    DeviceSettings& d = options.device;
    d.password = parser.value(password);
    d.stateFile = parser.value(stateFile);
    // An empty password counts as none. A state file is accepted in its place by its name alone;
    // whether it holds a password is not checked here.
    if (d.password.isEmpty() && d.stateFile.isEmpty()) {
        error = "--password is required (or a --state-file that holds one)";
        return false;
    }
    // Reads an optional whole number with inclusive bounds. An absent option is a success that
    // leaves `out` alone, so `out` must already hold the default. A bad value also leaves it alone
    // and sets `error`: "--tick-ms 5" gives "--tick-ms: expected a whole number from 10 to
    // 3600000".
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
    // The isSet test matters because `version` starts at 0: without it, a missing option would
    // replace the default version with 0.
    if (parser.isSet(firmware)) {
        if (!intOption(firmware, 0, 65535, version))
            return false;
        d.firmwareVersion = version;
    }
    // This runs after --firmware-version, so the old version wins when both are given.
    if (parser.isSet(oldFirmware))
        d.firmwareVersion = kOldFirmwareVersion;
    // The size takes a detour through an int because intOption writes to one. It starts from the
    // current default, which is then written back unchanged if the option is missing. The largest
    // value, 64 * 1024 * 1024 = 67108864, fits.
    int debugBytes = static_cast<int>(d.debugBufferBytes);
    // The chain stops at the first bad option, which is the one `error` describes; fields before
    // it have already been written.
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
        // The seed may use the full unsigned range, up to 4294967295 where unsigned int has 32
        // bits, which is more than intOption can carry.
        d.seed = parser.value(seed).toUInt(&ok);
        if (!ok) {
            error = "--seed: expected a whole number";
            return false;
        }
    } else {
        // Without --seed, each run draws its seed from the system's random source, so runs differ;
        // give a seed to repeat one.
        d.seed = QRandomGenerator::system()->generate();
    }
    d.rejectLogin = parser.isSet(rejectLogin);
    if (!stateOptions.read(parser, d, error))
        return false;

    RpcFaults& mf = options.mqttFaults;
    mf.drop = parser.isSet(mqttDrop);
    mf.notJson = parser.isSet(mqttNotJson);
    mf.twice = parser.isSet(mqttTwice);
    mf.method = parser.value(faultMethod);
    // The count must be read before it is copied into the Bluetooth LE and ThingsBoard faults
    // below, or they would keep the default. Each of the three holds its own copy of the method
    // and count: with "--fault-count 3" all three start at 3.
    if (!intOption(mqttDelay, 0, 3'600'000, mf.delayMs) ||
        !intOption(faultCount, 0, 1'000'000, mf.count))
        return false;

    BleFaults& bf = options.bleFaults;
    bf.noRpcCharacteristic = parser.isSet(bleNoRpc);
    bf.noName = parser.isSet(bleNoName);
    bf.shortFirst = parser.isSet(bleShortFirst);
    bf.zeroLength = parser.isSet(bleZeroLength);
    bf.noise = parser.isSet(bleNoise);
    bf.closeMidAnswer = parser.isSet(bleCloseMidAnswer);
    bf.method = mf.method;
    bf.count = mf.count;
    // The test of options.ble guards the dereferences after it, since the settings exist only when
    // --ble was given. The delay lives in the fault settings, which exist in any case.
    if (!intOption(bleDelay, 0, 3'600'000, bf.delayMs) ||
        (options.ble && (!intOption(bleCount, 1, BleSettings::kMaxCount, options.ble->count) ||
                         !intOption(bleMtu, 4, 512, options.ble->notifyBytes))))
        return false;

    // Modbus serial devices use addresses 1 to 247; 0 is the broadcast address and cannot name a
    // single unit.
    if (options.serial && (!intOption(serialUnit, 1, 247, options.serial->unit) ||
                           !intOption(serialBaud, 50, 4'000'000, options.serial->baudRate)))
        return false;

    RpcFaults& tf = options.tbFaults;
    tf.drop = parser.isSet(tbNoAnswer);
    tf.method = mf.method;
    tf.count = mf.count;
    // The longest token lifetime is one year, 365 * 24 * 3600 = 31536000 seconds, which fits in an
    // int.
    if (!intOption(tbDelay, 0, 3'600'000, tf.delayMs) ||
        (options.thingsboard &&
         !intOption(tbTokenTtl, 1, 365 * 24 * 3600, options.thingsboard->tokenTtlSecs)))
        return false;

    HttpFaults& f = options.faults;
    f.http500 = parser.isSet(http500);
    f.notEnvelope = parser.isSet(notEnvelope);
    f.resetMidBody = parser.isSet(resetMidBody);
    f.noAnswer = parser.isSet(noAnswer);
    f.pathPrefix = parser.value(faultPath);
    // The last check doubles as the result: everything before it has passed, so a valid or missing
    // --delay-ms means the whole command line is accepted.
    return intOption(delay, 0, 3'600'000, f.delayMs);
}

} // namespace nodeq_sim
