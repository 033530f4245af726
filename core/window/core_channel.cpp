/*
 * Turns calls from the page into futures of envelope text. The three call methods each make a
 * promise, return its future and leave a coroutine to complete it, so a command that suspends does
 * not block the page's call. Hub events are passed on as the channel's own signal, and the close
 * flag kept here is read by the window when it is asked to close.
 */
#include "window/core_channel.h"

#include "bridge/call_text.h"
#include "bridge/event_hub.h"
#include "bridge/json_text.h"
#include "window/page_bytes.h"

#include <QPromise>
#include <memory>

namespace ostrel {
namespace {

// The shared pointer in the coroutine's parameters keeps the promise alive after the starting
// method has returned. A failed outcome also arrives as an ordinary result, since the envelope
// carries the error.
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

QFuture<QString> CoreChannel::invokeWithBytes(const QString& command, const QString& argsJson,
                                              int ticket, const QString& lengthsJson) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    // The lambda keeps a QPointer, so a page deleted between chunks reads as null and the fetch
    // ends with an error text.
    ByteArgumentsFetch fetch = [page = page_, ticket,
                                lengths = lengthsJson.toStdString()](Json& args) {
        return fetchPageBytes(page, ticket, lengths, args);
    };
    settle(promise,
           callWithFetchedBytes(registry_, command.toStdString(), argsJson, std::move(fetch)));
    return future;
}

QFuture<QString> CoreChannel::platform(const QString& op, const QString& argsJson) {
    return start(true, op, argsJson);
}

void CoreChannel::holdClose(bool held) { closeHeld_ = held; }

void CoreChannel::closeWindow() { emit closeAgreed(); }

QFuture<QString> CoreChannel::start(bool isPlatform, const QString& name, const QString& argsJson) {
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    settle(promise,
           callWithArgumentsText(registry_, platform_, isPlatform, name.toStdString(), argsJson));
    return future;
}

} // namespace ostrel
