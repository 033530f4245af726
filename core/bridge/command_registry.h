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

    // Registers a command; registering a name twice replaces its handler (a test may bind
    // its own over the core's), and the name is remembered as bound twice.
    void addAsync(const CommandSignature& signature, AsyncHandler handler);
    void addSync(const CommandSignature& signature, SyncHandler handler);

    // Takes the handlers of `bound` in the order of `table`. Returns what does not fit, one
    // text each: a table command without a handler, a handler whose command is not in the
    // table (or whose signature differs from it), a command bound twice. Nothing that does
    // not fit is taken.
    std::vector<std::string> adoptInTableOrder(const CommandRegistry& bound,
                                               std::span<const CommandSignature> table);

    const CommandContext& context() const { return context_; }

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
    std::vector<std::string> boundTwice_;
};

} // namespace ostrel
