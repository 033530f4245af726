#include "bridge/call_text.h"

#include "async/async_mutex.h"
#include "async/deadline.h"
#include "async/worker_pool.h"
#include "bridge/json_text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ostrel {
namespace {

ArgumentsParse parse(const ArgumentsText& text) {
    const QByteArray bytes = std::holds_alternative<QByteArray>(text)
                                 ? std::get<QByteArray>(text)
                                 : std::get<QString>(text).toUtf8();
    if (bytes.trimmed().isEmpty()) {
        ArgumentsParse none;
        none.value = Json::object();
        return none;
    }
    return parseArgumentsText(std::string_view(bytes.constData(), bytes.size()));
}

qsizetype lengthOf(const ArgumentsText& text) {
    return std::visit([](const auto& t) { return t.size(); }, text);
}

// A long text's arguments are freed by now: hand the pages they took back to the system (the
// allocator keeps freed blocks of tens of megabytes for reuse, in the arena of each thread
// that used them).
void giveBackMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// Long texts are parsed one at a time, in turn: one thread is enough.
QThreadPool& parsePool() {
    static WorkerPool pool(1);
    return pool;
}

// Long texts and the calls made while one is parsed take turns here, in the order made; each
// starts its command before handing the turn on (event loop's thread only).
AsyncMutex& asideTurns() {
    static AsyncMutex turns;
    return turns;
}

// Made in a plain function and awaited as a named value: g++ 12 mishandles temporaries
// that live across a co_await within one full-expression.
QFuture<ArgumentsParse> parseAside(ArgumentsText text) {
    return QtConcurrent::run(&parsePool(), [text = std::move(text)] { return parse(text); });
}

// Starts the call at once (tasks run until their first wait) unless its text was refused.
QCoro::Task<Outcome> startCall(CommandRegistry& registry, PlatformServices& platform,
                               bool isPlatform, std::string name, ArgumentsParse parsed) {
    if (!parsed.value) {
        co_return Outcome::failure(
            parsed.tooLarge ? parsed.error : "Los argumentos no son JSON válido: " + parsed.error);
    }
    Json args = std::move(*parsed.value);
    // No ?: around tasks: g++ 12 mishandles coroutine temporaries in conditional expressions.
    if (isPlatform) {
        Outcome outcome = co_await platform.run(std::move(name), std::move(args));
        co_return outcome;
    }
    Outcome outcome = co_await registry.invoke(std::move(name), std::move(args));
    co_return outcome;
}

} // namespace

QCoro::Task<Outcome> callWithArgumentsText(CommandRegistry& registry, PlatformServices& platform,
                                           bool isPlatform, std::string name, ArgumentsText text) {
    const bool isLong = lengthOf(text) > kParseAsideLength;
    QCoro::Task<Outcome> call;
    if (!isLong && !asideTurns().isLocked()) {
        call = startCall(registry, platform, isPlatform, std::move(name), parse(text));
    } else {
        auto turn = co_await asideTurns().lock();
        ArgumentsParse parsed;
        if (isLong) {
            QFuture<ArgumentsParse> parsing = parseAside(std::move(text));
            // The call starts after the loop has turned at least once, however fast the parse:
            // whoever made it gets on with its own work first, as with any answer that comes
            // from another thread.
            QCoro::Task<> loopTurn = sleepFor(0);
            co_await std::move(loopTurn);
            parsed = co_await parsing;
        } else {
            parsed = parse(text);
        }
        call = startCall(registry, platform, isPlatform, std::move(name), std::move(parsed));
    }
    Outcome outcome = co_await std::move(call);
    if (isLong)
        giveBackMemory();
    co_return outcome;
}

QCoro::Task<Outcome> callWithFetchedBytes(CommandRegistry& registry, std::string name,
                                          ArgumentsText text, ByteArgumentsFetch fetch) {
    QCoro::Task<Outcome> call;
    {
        auto turn = co_await asideTurns().lock();
        ArgumentsParse parsed = parse(text);
        if (parsed.value && parsed.value->is_object()) {
            QCoro::Task<std::optional<std::string>> fetching = fetch(*parsed.value);
            std::optional<std::string> failure = co_await std::move(fetching);
            if (failure)
                co_return Outcome::failure(*failure);
        }
        if (!parsed.value) {
            co_return Outcome::failure(parsed.tooLarge
                                           ? parsed.error
                                           : "Los argumentos no son JSON válido: " + parsed.error);
        }
        call = registry.invoke(std::move(name), std::move(*parsed.value));
    }
    Outcome outcome = co_await std::move(call);
    co_return outcome;
}

} // namespace ostrel
