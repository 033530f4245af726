#pragma once

#include <QByteArray>
#include <QProcess>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ostrel::integration {

using Json = nlohmann::json;

// What one command answered: its result, or its error text.
struct CommandResult {
    bool ok = false;
    Json result;
    std::string error;
    bool answered = false; // false: no answer line in time
};

std::ostream& operator<<(std::ostream& out, const CommandResult& r);

// The real configurator in batch mode, driven one command at a time: each call writes one
// JSON line and waits for its answer line. Event lines are kept apart.
class BatchSession {
public:
    explicit BatchSession(
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
    // With more command-line arguments after --batch, such as {"--ble-sim", "HOST:PORT"}.
    explicit BatchSession(const QStringList& arguments);
    ~BatchSession();
    BatchSession(const BatchSession&) = delete;
    BatchSession& operator=(const BatchSession&) = delete;

    bool started() const { return process_.state() == QProcess::Running; }
    CommandResult call(const std::string& command, const Json& args, int timeoutMs = 30000);
    const std::vector<Json>& events() const { return events_; }
    // Ends the input and waits for the process; its exit code (-1 if it had to be killed).
    int finish();
    QByteArray standardError();

private:
    QProcess process_;
    QByteArray pending_;
    std::vector<Json> events_;
};

// The bytes of a JSON array of numbers, as the commands take files.
Json bytesArg(const QByteArray& bytes);

} // namespace ostrel::integration
