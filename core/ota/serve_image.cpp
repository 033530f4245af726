/*
 * Serves one firmware image to a device over a local server and reports how that went.
 * openDelivery picks the local address facing the host, listens and starts; awaitDelivery takes
 * over the returned object, waits and closes the server. Both sides meet in the shared Result,
 * which the finished handler fills, so a delivery ending between the two calls is not lost.
 */
#include "ota/serve_image.h"

#include "async/deadline.h"
#include "bridge/event_hub.h"
#include "ota/local_address.h"

namespace ostrel {

QCoro::Task<std::variant<OpenDelivery, std::string>>
openDelivery(CommandContext& context, std::string host, QByteArray image, QString fileName) {
    auto local = co_await localAddressFacing(host);
    if (auto* error = std::get_if<std::string>(&local))
        co_return *error;

    EventHub& events = context.events;
    OpenDelivery delivery;
    delivery.server = std::make_unique<ImageDelivery>(
        std::move(image), std::move(fileName), [&events](qint64 sent, qint64 total) {
            events.emitEvent("ota-progress", {{"sent", sent}, {"total", total}});
        });
    if (auto error = delivery.server->listen(std::get<QHostAddress>(local))) {
        co_return "No se pudo abrir servidor local: " + error->toStdString();
    }
    auto result = delivery.result;
    // Connected before start() so that no ending is missed; the handler holds its own share of the
    // result, which therefore survives moving the OpenDelivery.
    QObject::connect(delivery.server.get(), &ImageDelivery::finished, delivery.server.get(),
                     [result](bool delivered, const QString& failure) {
                         result->done = true;
                         result->delivered = delivered;
                         result->failure = failure;
                     });
    delivery.server->start();
    co_return delivery;
}

QCoro::Task<Outcome> awaitDelivery(OpenDelivery delivery, int limitMs, std::string timeoutText) {
    if (!delivery.result->done) {
        WakeSignal ended;
        // Queued, so the coroutine wakes from the event loop and not inside the server's own
        // emission, since the server is destroyed right after.
        QObject::connect(
            delivery.server.get(), &ImageDelivery::finished, delivery.server.get(),
            [&ended] { ended.fire(); }, Qt::QueuedConnection);
        co_await waitUntilFiredOr(ended, limitMs);
    }
    const auto result = *delivery.result;
    delivery.server.reset(); // closes the listener and any connection
    if (!result.done)
        co_return Outcome::failure(timeoutText);
    if (!result.delivered)
        co_return Outcome::failure(result.failure.toStdString());
    co_return Outcome::success();
}

} // namespace ostrel
