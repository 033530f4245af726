#include "bridge/command_registry.h"

#include "async/worker_pool.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>

namespace ostrel {
namespace {

// Commands that answer in one go may still wait on the system (a file on a slow disk, the
// port enumeration through udev): they run on one thread of their own, one at a time and
// in the order called, so the window's event loop never waits for them.
QThreadPool& oneAtATimePool() {
    static WorkerPool pool(1);
    return pool;
}

Outcome runGuarded(const SyncHandler& handler, CommandContext& context, const CommandArgs& args,
                   const std::string& name) {
    // A command must end in a result or an error text; an escaped exception is a bug,
    // but it must not take the process down with it.
    try {
        return handler(context, args);
    } catch (const std::exception& e) {
        return Outcome::failure("Error interno en `" + name + "`: " + e.what());
    }
}

// Made in a plain function and awaited as a named value: g++ 12 mishandles temporaries
// that live across a co_await within one full-expression.
QFuture<Outcome> startSync(SyncHandler handler, CommandContext* context, CommandArgs args,
                           std::string name) {
    return QtConcurrent::run(&oneAtATimePool(), [handler = std::move(handler), context,
                                                 args = std::move(args), name = std::move(name)] {
        return runGuarded(handler, *context, args, name);
    });
}

} // namespace

void CommandRegistry::add(Entry entry) {
    std::string name(entry.signature.name);
    if (commands_.contains(name))
        boundTwice_.push_back(name);
    else
        order_.push_back(name);
    commands_.insert_or_assign(std::move(name), std::move(entry));
}

namespace {

bool sameSignature(const CommandSignature& a, const CommandSignature& b) {
    if (a.name != b.name || a.run != b.run || a.args.size() != b.args.size())
        return false;
    for (std::size_t i = 0; i < a.args.size(); ++i) {
        if (a.args[i].name != b.args[i].name || a.args[i].type != b.args[i].type)
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> CommandRegistry::adoptInTableOrder(
    const CommandRegistry& bound, std::span<const CommandSignature> table) {
    std::vector<std::string> faults;
    for (const std::string& name : bound.boundTwice_)
        faults.push_back("`" + name + "` is bound more than once");
    for (const CommandSignature& sig : table) {
        auto it = bound.commands_.find(sig.name);
        if (it == bound.commands_.end()) {
            faults.push_back("`" + std::string(sig.name) + "` has no handler");
        } else if (!sameSignature(it->second.signature, sig)) {
            faults.push_back("`" + std::string(sig.name) +
                             "` is bound with a signature other than the table's");
        } else if ((sig.run == RunMode::Sync) != static_cast<bool>(it->second.sync)) {
            faults.push_back("`" + std::string(sig.name) + "` is bound to the wrong kind of handler");
        } else {
            add(it->second);
        }
    }
    for (const std::string& name : bound.order_) {
        const bool inTable = std::any_of(table.begin(), table.end(),
                                         [&name](const CommandSignature& s) { return s.name == name; });
        if (!inTable)
            faults.push_back("`" + name + "` has a handler but no entry in the command table");
    }
    return faults;
}

void CommandRegistry::addAsync(const CommandSignature& signature, AsyncHandler handler) {
    add(Entry{signature, std::move(handler), {}});
}

void CommandRegistry::addSync(const CommandSignature& signature, SyncHandler handler) {
    add(Entry{signature, {}, std::move(handler)});
}

QCoro::Task<Outcome> CommandRegistry::invoke(std::string name, Json args) {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        co_return Outcome::failure("Comando desconocido: `" + name + "`.");
    }
    // Copy what we need: a handler may be replaced while this call is suspended.
    Entry entry = it->second;
    ArgCheck check = checkArgs(name, entry.signature.args, std::move(args));
    if (!check.args)
        co_return Outcome::failure(std::move(check.error));

    if (entry.sync) {
        QFuture<Outcome> done =
            startSync(std::move(entry.sync), &context_, std::move(*check.args), name);
        Outcome outcome = co_await done;
        co_return outcome;
    }
    // A command must end in a result or an error text; an escaped exception is a bug,
    // but it must not take the process down with it.
    try {
        co_return co_await entry.async(context_, std::move(*check.args));
    } catch (const std::exception& e) {
        co_return Outcome::failure("Error interno en `" + name + "`: " + e.what());
    }
}

} // namespace ostrel
