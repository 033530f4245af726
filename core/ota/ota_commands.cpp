#include "ota/ota_commands.h"

#include "ota/serve_image.h"
#include "rtu_client/device_http.h"
#include "rtu_client/rtu_http.h"

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <cstdio>

namespace ostrel {
namespace {

// The image of a command's bytes argument, without copying it: the arguments outlive the
// delivery because they belong to the command's own frame.
QByteArray imageOf(const CommandArgs& args) {
    auto bytes = args.bytes("fileBytes");
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                   qsizetype(bytes.size()));
}

QCoro::Task<Outcome> otaFromFile(CommandContext& context, CommandArgs args) {
    const std::string host = args.str("host");
    auto opened = co_await openDelivery(context, host, imageOf(args),
                                        QString::fromStdString(args.str("fileName")));
    if (auto* error = std::get_if<std::string>(&opened))
        co_return Outcome::failure(*error);
    OpenDelivery delivery = std::move(std::get<OpenDelivery>(opened));

    DeviceHttp http(context.rtuHttp);
    // Braced JSON built outside the co_await: g++ 12 rejects string literals in braced
    // initialisers inside co_await expressions.
    Json body = {{"url", delivery.server->downloadUrl().toStdString()}};
    Outcome told = co_await http.submit(host, args.str("token"), "/api/v1/ota", std::move(body));
    if (!told.ok) {
        // The device may still come for the image: serve regardless.
        std::fprintf(stderr, "[ota] sin respuesta del NodeQ tras el comando: %s\n",
                     told.error.c_str());
    }
    Outcome served =
        co_await awaitDelivery(std::move(delivery), context.rtuHttp.deliveryLimitMs,
                               "Timeout: el equipo no descargó el firmware en 6 minutos");
    co_return served;
}

// The packaged image: "rtu.bin" beside the executable, else the development copy.
QString packagedImagePath() {
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("rtu.bin");
    if (QFileInfo::exists(beside))
        return beside;
    return QStringLiteral("../Firmware/build/rtu.bin");
}

QCoro::Task<Outcome> readBuildBin(CommandContext&, CommandArgs) {
    const QString path = packagedImagePath();
    // A blocking read: off the event loop.
    Outcome outcome = co_await QtConcurrent::run([path]() -> Outcome {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Outcome::failure("No se pudo leer el archivo de firmware: " +
                                    file.errorString().toStdString());
        }
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return Outcome::failure("No se pudo leer el archivo de firmware: " +
                                    file.errorString().toStdString());
        }
        return Outcome::success(Json::binary(Json::binary_t::container_type(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            reinterpret_cast<const std::uint8_t*>(bytes.constData()) + bytes.size())));
    });
    co_return outcome;
}

} // namespace

void registerOtaCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("rtu_ota_from_file"), otaFromFile);
    registry.addAsync(deviceCommand("rtu_read_build_bin"), readBuildBin);
}

} // namespace ostrel
