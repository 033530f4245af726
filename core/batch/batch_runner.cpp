/*
 * Feeds queued lines to the command registry strictly one at a time and writes one answer line per
 * call. The running_ flag keeps a single drain() coroutine alive, so addLine() and endOfInput()
 * may be called while a command is suspended. Events bypass the queue: their lines are written as
 * they arrive and can come before the answer of the call in progress.
 */
#include "batch/batch_runner.h"

#include "bridge/json_text.h"

#include <iostream>
#include <string>

namespace ostrel {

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
    std::string line;
    while (std::getline(std::cin, line))
        emit lineRead(QByteArray::fromStdString(line));
    // Emitted after the last lineRead from the same thread, so queued delivery to one receiver
    // keeps it last.
    emit inputEnded();
}

} // namespace ostrel
