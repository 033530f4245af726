#include "script/script_commands.h"

#include "async/worker_pool.h"
#include "ostrelc/compiler/compile.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <optional>
#include <string>

namespace ostrel {
namespace {

// Compiles run off the event loop, two at a time. The compiler runs each parse
// on a thread of its own with a large stack and measures its depth there, so
// this pool's stack size only has to fit the calls around it.
QThreadPool& compilerPool() {
    static WorkerPool pool(2, 8u * 1024u * 1024u);
    return pool;
}

// The futures are made in plain functions and awaited as named values: g++ 12
// mishandles temporaries (here the lambda and its captures) that live across a
// co_await within one full-expression.
QFuture<Json> startCompile(std::string source) {
    return QtConcurrent::run(&compilerPool(), [source = std::move(source)] {
        return ostrelc::toJson(ostrelc::compileScript(source));
    });
}

QFuture<Json> startUnpack(std::string code) {
    return QtConcurrent::run(&compilerPool(), [code = std::move(code)] {
        const std::optional<std::string> source = ostrelc::unpackSource(code);
        return source ? Json(*source) : Json(nullptr);
    });
}

QCoro::Task<Outcome> compile(CommandContext&, CommandArgs args) {
    QFuture<Json> future = startCompile(args.str("source"));
    Json result = co_await future;
    co_return Outcome::success(std::move(result));
}

QCoro::Task<Outcome> unpackSource(CommandContext&, CommandArgs args) {
    QFuture<Json> future = startUnpack(args.str("code"));
    Json result = co_await future;
    co_return Outcome::success(std::move(result));
}

} // namespace

void registerScriptCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("script_compile"), compile);
    registry.addAsync(deviceCommand("script_unpack_source"), unpackSource);
}

} // namespace ostrel
