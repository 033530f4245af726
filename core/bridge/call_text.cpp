#include "bridge/call_text.h"

#include "async/worker_pool.h"
#include "bridge/json_text.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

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

// One thread: texts parsed aside finish in the order they were handed over.
QThreadPool& parsePool() {
    static WorkerPool pool(1);
    return pool;
}

// Calls whose text is being parsed on the worker (touched on the event loop's thread only).
int parsingAside = 0;

struct AsideCount {
    AsideCount() { ++parsingAside; }
    ~AsideCount() { --parsingAside; }
    AsideCount(const AsideCount&) = delete;
    AsideCount& operator=(const AsideCount&) = delete;
};

// Made in a plain function and awaited as a named value: g++ 12 mishandles temporaries
// that live across a co_await within one full-expression.
QFuture<ArgumentsParse> parseAside(ArgumentsText text) {
    return QtConcurrent::run(&parsePool(), [text = std::move(text)] { return parse(text); });
}

} // namespace

QCoro::Task<Outcome> callWithArgumentsText(CommandRegistry& registry, PlatformServices& platform,
                                           bool isPlatform, std::string name, ArgumentsText text) {
    ArgumentsParse parsed;
    if (lengthOf(text) > kParseAsideLength || parsingAside > 0) {
        AsideCount aside;
        QFuture<ArgumentsParse> parsing = parseAside(std::move(text));
        parsed = co_await parsing;
    } else {
        parsed = parse(text);
        text = ArgumentsText();
    }
    if (!parsed.value) {
        co_return Outcome::failure(
            parsed.tooLarge ? parsed.error : "Los argumentos no son JSON válido: " + parsed.error);
    }
    Json args = std::move(*parsed.value);
    parsed = ArgumentsParse();
    // No ?: around tasks: g++ 12 mishandles coroutine temporaries in conditional expressions.
    if (isPlatform) {
        Outcome outcome = co_await platform.run(std::move(name), std::move(args));
        co_return outcome;
    }
    Outcome outcome = co_await registry.invoke(std::move(name), std::move(args));
    co_return outcome;
}

} // namespace ostrel
