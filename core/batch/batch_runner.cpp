#include "batch/batch_runner.h"

#include "bridge/json_text.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace ostrel {
namespace {

// What is there on standard input, up to `size` bytes, waiting only while nothing is.
long readSome(char* into, std::size_t size) {
#ifdef _WIN32
    return _read(0, into, unsigned(size));
#else
    return long(::read(STDIN_FILENO, into, size));
#endif
}

} // namespace

BatchRunner::BatchRunner(CommandRegistry& registry, EventHub& events, LineWriter write,
                         QObject* parent)
    : QObject(parent), registry_(registry), write_(std::move(write)) {
    connect(&events, &EventHub::eventEmitted, this,
            [this](const QString& name, const QString& payloadJson) {
                write_(R"({"event":)" + toJsonText(Json(name.toStdString())) + R"(,"payload":)" +
                       payloadJson.toStdString() + "}");
            });
}

void BatchRunner::addLine(std::string line) {
    pending_.push_back(std::move(line));
    // A running drain() tests pending_ again after each call, so it picks this line up itself.
    if (!running_)
        drain();
}

void BatchRunner::endOfInput() {
    inputEnded_ = true;
    if (!running_)
        emit finished();
}

QCoro::Task<> BatchRunner::drain() {
    running_ = true;
    while (!pending_.empty()) {
        std::string line = std::move(pending_.front());
        pending_.pop_front();
        // Blank lines, including a lone carriage return, get no answer line.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;

        // The arguments are the members of "args", one level in.
        ArgumentsParse parsed = parseArgumentsText(line, 2);
        std::optional<Json>& call = parsed.value;
        Outcome outcome;
        if (!call) {
            outcome = Outcome::failure(parsed.tooLarge ? parsed.error
                                                       : "Línea no válida: " + parsed.error);
        } else if (!call->is_object() || !call->contains("command") ||
                   !(*call)["command"].is_string()) {
            outcome =
                Outcome::failure(R"(Línea no válida: se esperaba {"command": ..., "args": {...}})");
        } else {
            std::string name = (*call)["command"].get<std::string>();
            Json args = call->contains("args") ? std::move((*call)["args"]) : Json::object();
            // Lines arriving during this wait only join the queue.
            outcome = co_await registry_.invoke(std::move(name), std::move(args));
        }
        write_(envelopeText(outcome));
    }
    running_ = false;
    if (inputEnded_)
        emit finished();
}

void StdinLineReader::run() {
    // Blocks straight from the descriptor: a line of tens of megabytes (a firmware image)
    // read a character at a time through a synchronised stdio stream took seconds.
    constexpr std::size_t kBlock = 1 << 20;
    std::vector<char> block(kBlock);
    QByteArray partial;
    for (;;) {
        const long got = readSome(block.data(), kBlock);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const char* p = block.data();
        const char* const end = p + got;
        while (p < end) {
            const auto* newline =
                static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
            if (!newline) {
                partial.append(p, end - p);
                break;
            }
            partial.append(p, newline - p);
            emit lineRead(partial);
            partial = QByteArray();
            p = newline + 1;
        }
    }
    // A last line without its line feed still counts.
    if (!partial.isEmpty())
        emit lineRead(partial);
    emit inputEnded();
}

} // namespace ostrel
