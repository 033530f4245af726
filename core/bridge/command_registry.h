#pragma once

#include "bridge/command_context.h"
#include "bridge/command_table.h"

#include <QCoro/QCoroTask>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ostrel {

using AsyncHandler = std::function<QCoro::Task<Outcome>(CommandContext&, CommandArgs)>;
// A handler that answers in one go. It runs off the event loop, on a thread of its own where
// such handlers run one at a time in the order called: it must not touch objects that live
// on the main thread.
using SyncHandler = std::function<Outcome(CommandContext&, const CommandArgs&)>;

// The named commands the page can call: each checked against its signature, then run.
class CommandRegistry {
public:
    explicit CommandRegistry(CommandContext context) : context_(context) {}

    // Registers a command; registering a name twice replaces its handler.
    void addAsync(const CommandSignature& signature, AsyncHandler handler);
    void addSync(const CommandSignature& signature, SyncHandler handler);

    // Checks the arguments and runs the command. An unknown name or arguments that fail
    // checking end in an error without running anything.
    QCoro::Task<Outcome> invoke(std::string name, Json args);

    bool contains(const std::string& name) const { return commands_.contains(name); }
    // Names in registration order.
    const std::vector<std::string>& names() const { return order_; }

private:
    struct Entry {
        CommandSignature signature;
        AsyncHandler async;
        SyncHandler sync;
    };
    void add(Entry entry);

    CommandContext context_;
    std::map<std::string, Entry, std::less<>> commands_;
    std::vector<std::string> order_;
};

} // namespace ostrel
