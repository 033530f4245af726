#pragma once

#include "bridge/command_registry.h"
#include "platform/platform_services.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// Arguments texts longer than this are parsed on a worker thread: a firmware image travels
// as an array of numbers (up to four characters per byte), and parsing megabytes of it on the
// event loop stalled the window for about a quarter of a second per megabyte.
constexpr qsizetype kParseAsideLength = 256 * 1024;

// A call's arguments as the page sent them: JSON text, empty for none.
using ArgumentsText = std::variant<QByteArray, QString>;

// Runs the command (or, with `isPlatform`, the platform service) `name` with its arguments
// given as text, and answers as every caller of the core does: arguments that are not JSON,
// or too large, end in an error text without running anything. A short text is parsed at
// once, so the call has started when this returns; a long one is parsed on a worker thread,
// and calls made meanwhile wait their turn behind it, so calls still start in the order made.
QCoro::Task<Outcome> callWithArgumentsText(CommandRegistry& registry, PlatformServices& platform,
                                           bool isPlatform, std::string name, ArgumentsText text);

// Adds byte arguments that travel apart from the text (the window's large byte arrays) to the
// parsed arguments; answers an error text when they cannot be had.
using ByteArgumentsFetch = std::function<QCoro::Task<std::optional<std::string>>(Json& args)>;

// As callWithArgumentsText, for a call whose text leaves out byte arguments that `fetch` then
// adds. It takes its turn as a long text does, so calls still start in the order made.
QCoro::Task<Outcome> callWithFetchedBytes(CommandRegistry& registry, std::string name,
                                          ArgumentsText text, ByteArgumentsFetch fetch);

} // namespace ostrel
