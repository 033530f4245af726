/*
 * Runs the configurator as a child process and exchanges JSON lines with it. call sends a command
 * and reads until an answer line arrives, setting aside the event lines it meets on the way.
 * Output that is not yet a full line stays in pending_ for the next read, even across calls.
 * finish closes the input to let the process end, and the destructor calls it too.
 */
#include "batch_session.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <ostream>

namespace ostrel::integration {

std::ostream& operator<<(std::ostream& out, const CommandResult& r) {
    // Tested first, because an unanswered result would otherwise print as an error with no text.
    if (!r.answered)
        return out << "(no answer)";
    return r.ok ? out << "ok: " << r.result.dump() : out << "error: " << r.error;
}

BatchSession::BatchSession(const QProcessEnvironment& environment) {
    process_.setProcessEnvironment(environment);
    process_.start(QStringLiteral(OSTREL_APP_PATH), {QStringLiteral("--batch")});
    process_.waitForStarted(10000);
}

BatchSession::BatchSession(const QStringList& arguments) {
    process_.start(QStringLiteral(OSTREL_APP_PATH),
                   QStringList{QStringLiteral("--batch")} + arguments);
    process_.waitForStarted(10000);
}

BatchSession::~BatchSession() {
    finish();
}

CommandResult BatchSession::call(const std::string& command, const Json& args, int timeoutMs) {
    CommandResult out;
    if (!started())
        return out;
    // dump() escapes newlines inside strings, so the command always fits on one line.
    process_.write(QByteArray::fromStdString(Json{{"command", command}, {"args", args}}.dump()) +
                   '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        pending_ += process_.readAllStandardOutput();
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            const Json value = Json::parse(line.toStdString(), nullptr, false);
            if (value.is_object() && value.contains("event")) {
                events_.push_back(value);
                continue;
            }
            out.answered = true;
            out.ok = value.value("ok", false);
            out.result = value.value("result", Json());
            // An answer object without an error field leaves its whole line here, even on success,
            // so callers must test ok first.
            out.error = value.value("error", std::string(line.toStdString()));
            return out;
        }
        // Checked after reading, so an answer written just before the process exits is still
        // found.
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            return out;
        // Waits in slices of 1 to 100 ms, so the deadline and the process state are looked at
        // regularly.
        process_.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
    }
}

// May be called again: a process that has already ended just reports its code, or -1 after a kill
// or crash.
int BatchSession::finish() {
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished(5000);
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray BatchSession::standardError() {
    return process_.readAllStandardError();
}

Json bytesArg(const QByteArray& bytes) {
    Json out = Json::array();
    // Without the cast, a byte of 0xFF could become -1 instead of 255 where char is signed.
    for (const char c : bytes)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

} // namespace ostrel::integration
