#include "bridge/command_registry.h"

#include <exception>

namespace ostrel {

void CommandRegistry::add(Entry entry) {
    std::string name(entry.signature.name);
    if (!commands_.contains(name))
        order_.push_back(name);
    commands_.insert_or_assign(std::move(name), std::move(entry));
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

    // A command must end in a result or an error text; an escaped exception is a bug,
    // but it must not take the process down with it.
    try {
        if (entry.sync)
            co_return entry.sync(context_, *check.args);
        co_return co_await entry.async(context_, std::move(*check.args));
    } catch (const std::exception& e) {
        co_return Outcome::failure("Error interno en `" + name + "`: " + e.what());
    }
}

} // namespace ostrel
