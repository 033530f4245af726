#include "window/core_channel.h"

#include "bridge/event_hub.h"
#include "bridge/json_text.h"

#include <QPromise>
#include <memory>

namespace ostrel {
namespace {

QCoro::Task<> settle(std::shared_ptr<QPromise<QString>> promise, QCoro::Task<Outcome> call) {
    Outcome outcome = co_await std::move(call);
    promise->addResult(QString::fromStdString(envelopeText(outcome)));
    promise->finish();
}

} // namespace

CoreChannel::CoreChannel(CommandRegistry& registry, PlatformServices& platform, EventHub& events,
                         QObject* parent)
    : QObject(parent), registry_(registry), platform_(platform) {
    connect(&events, &EventHub::eventEmitted, this, &CoreChannel::event);
}

QFuture<QString> CoreChannel::invoke(const QString& command, const QString& argsJson) {
    return start(false, command, argsJson);
}

QFuture<QString> CoreChannel::platform(const QString& op, const QString& argsJson) {
    return start(true, op, argsJson);
}

QFuture<QString> CoreChannel::start(bool isPlatform, const QString& name, const QString& argsJson) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();

    const QByteArray text = argsJson.toUtf8();
    ArgumentsParse parsed;
    if (text.trimmed().isEmpty())
        parsed.value = Json::object();
    else
        parsed = parseArgumentsText(std::string_view(text.constData(), text.size()));
    std::optional<Json>& args = parsed.value;
    if (!args) {
        Outcome bad = Outcome::failure(parsed.tooLarge
                                           ? parsed.error
                                           : "Los argumentos no son JSON válido: " + parsed.error);
        promise->addResult(QString::fromStdString(envelopeText(bad)));
        promise->finish();
        return future;
    }
    // No ?: around tasks: g++ 12 mishandles coroutine temporaries in conditional expressions.
    if (isPlatform) {
        settle(promise, platform_.run(name.toStdString(), std::move(*args)));
    } else {
        settle(promise, registry_.invoke(name.toStdString(), std::move(*args)));
    }
    return future;
}

} // namespace ostrel
