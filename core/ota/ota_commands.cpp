#include "ota/ota_commands.h"

#include "modbus/modbus_link.h"
#include "modbus/register_commands.h"
#include "ota/legacy_update.h"
#include "ota/serve_image.h"
#include "rtu_client/device_host.h"
#include "rtu_client/device_http.h"
#include "rtu_client/rtu_http.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>
#include <device/device_constants.h>

namespace ostrel {
namespace {

// The exception's name, or the client's text, for the unlock and script-stop messages.
std::string failureName(const ModbusAnswer& answer) {
    // Only an exception answer carries a code to translate; other failures bring their own text.
    if (answer.kind == ModbusAnswer::Kind::Exception)
        return modbusExceptionText(answer.exceptionCode);
    return answer.error;
}

// The image of a command's bytes argument, without copying it: the arguments outlive the
// delivery because they belong to the command's own frame.
QByteArray imageOf(const CommandArgs& args) {
    auto bytes = args.bytes("fileBytes");
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                   qsizetype(bytes.size()));
}

QCoro::Task<Outcome> otaFromFile(CommandContext& context, CommandArgs args) {
    // Checked before the delivery server opens: nothing starts for a malformed address.
    const std::optional<std::string> checkedHost = checkedDeviceHost(args.str("host"));
    if (!checkedHost)
        co_return Outcome::failure(invalidDeviceHostText(args.str("host")));
    const std::string host = *checkedHost;
    auto opened = co_await openDelivery(context, host, imageOf(args),
                                        QString::fromStdString(args.str("fileName")));
    if (auto* error = std::get_if<std::string>(&opened))
        co_return Outcome::failure(*error);
    OpenDelivery delivery = std::move(std::get<OpenDelivery>(opened));

    DeviceHttp http(context.rtuHttp);
    // Braced JSON built outside the co_await: g++ 12 rejects string literals in braced
    // initialisers inside co_await expressions.
    Json body = {{"url", delivery.server->downloadUrl().toStdString()}};
    Submitted told =
        co_await http.submitTelling(host, args.str("token"), "/api/v1/ota", std::move(body));
    if (told.refusedByDevice)
        co_return Outcome::failure("El equipo rechazó la actualización: " + told.outcome.error);
    if (!told.outcome.ok) {
        // No answer: the device may be on its way to the image already. Serve regardless.
        std::fprintf(stderr, "[ota] sin respuesta del NodeQ tras el comando: %s\n",
                     told.outcome.error.c_str());
    }
    Outcome served =
        co_await awaitDelivery(std::move(delivery), context.rtuHttp.deliveryLimitMs,
                               "Timeout: el equipo no descargó el firmware en 6 minutos");
    co_return served;
}

// Covers the whole conversation, not one request. The timeout text in tellLegacyDevice() repeats
// it as "10 s", so the two must change together.
constexpr int kLegacyModbusLimitMs = 10000;
constexpr int kLegacyCheckLimitMs = 5000;

// Tells an old device over Modbus TCP where to download the image from. An error text on
// failure, nothing on success.
QCoro::Task<std::optional<std::string>> tellLegacyDevice(QHostAddress address, std::string url) {
    // The deadline starts when the link is made, so connecting, the version read and the four
    // writes share the same ten seconds.
    auto link = tcpLink(address, QDeadlineTimer(kLegacyModbusLimitMs));
    const std::string timeout = "Timeout Modbus TCP (10 s)";
    auto connectError = co_await link->open();
    // Tested before connectError, so that running out of time is reported with the timeout text
    // and not as a connection error.
    if (link->timedOut())
        co_return timeout;
    if (connectError)
        co_return *connectError;

    // The version comes first because every register number used below depends on it.
    ModbusAnswer version = co_await link->readInputRegisters(device::IR_FIRMWARE_VERSION, 1);
    if (version.kind == ModbusAnswer::Kind::TimedOut)
        co_return timeout;
    if (version.kind != ModbusAnswer::Kind::Values)
        co_return modbusFailureText(version);
    // An answer without values counts as version 0, which legacyRegistersFor() rejects, so nothing
    // is written to the device.
    const int v = version.values.empty() ? 0 : version.values[0];
    auto registers = legacyRegistersFor(v);
    if (!registers) {
        co_return "Versión de firmware " + std::to_string(v) +
            " no soportada. Versión mínima para actualizar desde aquí: 3302.";
    }
    std::fprintf(
        stderr, "[ota-legacy] versión=%d, ota_data=%d, ota_ctrl=%d, protection=%d, script_run=%d\n",
        v, registers->otaData, registers->otaControl, registers->protection, registers->scriptRun);

    // The steps are ordered: protection off, script stopped, URL written, and the control register
    // last. Each failure returns at once, so the control register is written only after the URL
    // write was answered with success. What was already changed is not put back: a failure after
    // this point leaves the protection register as written here.
    ModbusAnswer unlock = co_await link->writeRegister(
        quint16(registers->protection), std::uint16_t(device::MODBUS_CONFIG_UNPROTECTED_CONSTANT));
    if (unlock.kind == ModbusAnswer::Kind::TimedOut)
        co_return timeout;
    // Successful writes are answered with Kind::Values too, so any other kind is a failure.
    // Timeouts were sorted out above to get their own text.
    if (unlock.kind != ModbusAnswer::Kind::Values) {
        co_return "No se pudo desbloquear protección Modbus: " + failureName(unlock);
    }
    ModbusAnswer stop = co_await link->writeRegister(quint16(registers->scriptRun), 0);
    if (stop.kind == ModbusAnswer::Kind::TimedOut)
        co_return timeout;
    if (stop.kind != ModbusAnswer::Kind::Values) {
        co_return "No se pudo detener el script: " + failureName(stop);
    }
    std::fprintf(stderr, "[ota-legacy] script detenido\n");

    // packUrl() cuts at 99 bytes, while the log line below prints the URL uncut. A URL of 71 bytes
    // takes 36 registers.
    std::vector<std::uint16_t> urlRegisters = packUrl(url);
    std::fprintf(stderr, "[ota-legacy] url=%s (%zu regs)\n", url.c_str(), urlRegisters.size());
    ModbusAnswer data =
        co_await link->writeRegisters(quint16(registers->otaData), std::move(urlRegisters));
    if (data.kind == ModbusAnswer::Kind::TimedOut)
        co_return timeout;
    if (data.kind != ModbusAnswer::Kind::Values)
        co_return modbusFailureText(data);
    ModbusAnswer start = co_await link->writeRegister(quint16(registers->otaControl),
                                                      std::uint16_t(device::OTA_SOURCE_URL_WIFI));
    if (start.kind == ModbusAnswer::Kind::TimedOut)
        co_return timeout;
    if (start.kind != ModbusAnswer::Kind::Values)
        co_return modbusFailureText(start);
    co_return std::nullopt;
}

QCoro::Task<Outcome> otaLegacy(CommandContext& context, CommandArgs args) {
    const std::string host = args.str("host");
    // The file name is fixed, so the caller's arguments add nothing to the length of the URL,
    // which has to fit into packUrl()'s 99 bytes.
    auto opened =
        co_await openDelivery(context, host, imageOf(args), QStringLiteral("firmware.bin"));
    if (auto* error = std::get_if<std::string>(&opened))
        co_return Outcome::failure(*error);
    OpenDelivery delivery = std::move(std::get<OpenDelivery>(opened));
    // Copied now, since the delivery is moved into awaitDelivery() further down.
    const std::string url = delivery.server->downloadUrl().toStdString();
    std::fprintf(stderr, "[ota-legacy] servidor en %s\n", url.c_str());

    auto address = modbusAddress(host);
    if (auto* error = std::get_if<std::string>(&address))
        co_return Outcome::failure(*error);
    // Without a confirmed start there is no download to wait for, so a refusal ends the command
    // with the Modbus error.
    auto refused = co_await tellLegacyDevice(std::get<QHostAddress>(address), url);
    if (refused)
        co_return Outcome::failure(*refused);

    Outcome served =
        co_await awaitDelivery(std::move(delivery), context.rtuHttp.deliveryLimitMs,
                               "Timeout: el dispositivo no descargó el firmware en 6 minutos");
    co_return served;
}

// Returns the raw version number and does not judge whether the legacy update supports it. Running
// out of time while connecting and while reading give the same message.
QCoro::Task<Outcome> checkLegacyVersion(CommandContext&, CommandArgs args) {
    auto address = modbusAddress(args.str("host"));
    if (auto* error = std::get_if<std::string>(&address))
        co_return Outcome::failure(*error);
    auto link = tcpLink(std::get<QHostAddress>(address), QDeadlineTimer(kLegacyCheckLimitMs));
    const std::string noAnswer = "No hubo respuesta del dispositivo por Modbus";
    auto connectError = co_await link->open();
    if (link->timedOut())
        co_return Outcome::failure(noAnswer);
    if (connectError)
        co_return Outcome::failure(*connectError);
    ModbusAnswer version = co_await link->readInputRegisters(device::IR_FIRMWARE_VERSION, 1);
    if (version.kind == ModbusAnswer::Kind::TimedOut)
        co_return Outcome::failure(noAnswer);
    if (version.kind != ModbusAnswer::Kind::Values)
        co_return Outcome::failure(modbusFailureText(version));
    // Must come before values[0] below. Here an empty answer is an error of its own, not version 0
    // as in tellLegacyDevice().
    if (version.values.empty())
        co_return Outcome::failure("Respuesta Modbus sin registros");
    co_return Outcome::success(version.values[0]);
}

// The packaged image: "rtu.bin" beside the executable (the build tree), else the installed
// copy in the app's data folder (found from the executable's folder, so an unpacked or
// relocated install works too), else the development copy.
QString packagedImagePath() {
    // The first candidate that exists wins. The last path is returned unchecked, so if it is
    // missing too, the error shows up when readImageFile() opens it. Being relative, it depends on
    // the working directory.
    const QDir appDir(QCoreApplication::applicationDirPath());
    for (const char* relative : {"rtu.bin", OSTREL_INSTALLED_FIRMWARE}) {
        const QString candidate = QDir::cleanPath(appDir.filePath(QString::fromUtf8(relative)));
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QStringLiteral("../Firmware/build/rtu.bin");
}

// Runs on a worker thread, so it uses only its own QFile and the path it is given. An empty file
// is a success with no bytes.
Outcome readImageFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Outcome::failure("No se pudo leer el archivo de firmware: " +
                                file.errorString().toStdString());
    }
    const QByteArray bytes = file.readAll();
    // readAll() returns whatever it got and does not signal an error itself; without this test a
    // read that broke off would pass as a complete image.
    if (file.error() != QFileDevice::NoError) {
        return Outcome::failure("No se pudo leer el archivo de firmware: " +
                                file.errorString().toStdString());
    }
    // The bytes are copied into the JSON value, which therefore outlives the local buffer.
    return Outcome::success(Json::binary(Json::binary_t::container_type(
        reinterpret_cast<const std::uint8_t*>(bytes.constData()),
        reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size())));
}

// A blocking read, off the event loop. Kept out of the coroutine: g++ 12 at -O2 destroys a
// coroutine's non-trivial locals twice when they are captured by a lambda inside it.
QFuture<Outcome> startReadingPackagedImage() {
    // The path is worked out in the capture, on the calling thread; only the reading itself moves
    // to the thread pool.
    return QtConcurrent::run([path = packagedImagePath()] { return readImageFile(path); });
}

QCoro::Task<Outcome> readBuildBin(CommandContext&, CommandArgs) {
    QFuture<Outcome> reading = startReadingPackagedImage();
    // Waits without blocking the event loop. Read errors arrive as a failed Outcome, like those of
    // the other commands.
    Outcome outcome = co_await reading;
    co_return outcome;
}

} // namespace

// Each handler must keep the same shape, context by reference and arguments by value, even where
// it uses neither, as readBuildBin() does.
void registerOtaCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("rtu_ota_from_file"), otaFromFile);
    registry.addAsync(deviceCommand("rtu_read_build_bin"), readBuildBin);
    registry.addAsync(deviceCommand("rtu_ota_legacy"), otaLegacy);
    registry.addAsync(deviceCommand("rtu_check_legacy_version"), checkLegacyVersion);
}

} // namespace ostrel
