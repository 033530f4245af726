/*
 * Runs the simulator binary as a child process and gathers what it prints. QProcess hands over
 * output only once, so the reading methods append it to out_ and err_, which lets waitForLine()
 * and standardOutput() see the same text again. The constructor finds the HTTP port in the first
 * output line, and stop() ends the process and turns its end into an exit code.
 */
#include "support/sim_process.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <algorithm>
#include <csignal>

namespace nodeq_sim::test {

SimProcess::SimProcess(const QStringList& extra, bool defaultPassword, bool http) {
    QStringList args;
    if (http)
        args << "--http" << "127.0.0.1:0";
    if (defaultPassword)
        args << "--password" << kPassword;
    args << extra;
    process_.start(QStringLiteral(NODEQ_SIM_PATH), args);
    if (!process_.waitForStarted(5000) || !http)
        return;
    const QDeadlineTimer deadline(10000);
    // Also ends when the process dies early, so a bad start does not use up the 10 seconds.
    while (!out_.contains('\n') && !deadline.hasExpired() &&
           process_.state() == QProcess::Running) {
        process_.waitForReadyRead(100);
        out_ += process_.readAllStandardOutput();
    }
    line_ = out_.left(out_.indexOf('\n'));
    static const QRegularExpression listen(R"(^nodeq-sim: HTTP API on 127\.0\.0\.1:(\d+)$)");
    const auto m = listen.match(QString::fromUtf8(line_));
    // Without a match, port_ stays 0, which callers can test for.
    if (m.hasMatch())
        port_ = static_cast<quint16>(m.captured(1).toUInt());
}

SimProcess::~SimProcess() {
    if (process_.state() != QProcess::NotRunning)
        stop();
}

// On a process that has already ended, this just reports how it ended, so a second call is
// harmless. One that ignores the signal for 10 seconds is killed and gives -1.
int SimProcess::stop(int signal) {
    if (process_.state() == QProcess::NotRunning)
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    if (signal != 0)
        ::kill(static_cast<pid_t>(process_.processId()), signal);
    else
        process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(2000);
        return -1;
    }
    out_ += process_.readAllStandardOutput();
    err_ += process_.readAllStandardError();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QString SimProcess::waitForLine(const QString& pattern, int timeoutMs) {
    const QRegularExpression wanted(pattern);
    const QDeadlineTimer deadline(timeoutMs);
    // Output is read and searched before the deadline and the process state are checked, so lines
    // printed just before an exit are still found. The search starts at the beginning of out_ each
    // time, so an older line matches too.
    while (true) {
        out_ += process_.readAllStandardOutput();
        const qsizetype end = out_.lastIndexOf('\n'); // whole lines only
        for (const QByteArray& line : out_.left(std::max<qsizetype>(end, 0)).split('\n')) {
            const QString text = QString::fromUtf8(line);
            // With no newline yet, split() yields one empty string; end >= 0 keeps a pattern that
            // matches empty text from accepting it.
            if (end >= 0 && wanted.match(text).hasMatch())
                return text;
        }
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            return {};
        process_.waitForReadyRead(50);
    }
}

QByteArray SimProcess::standardOutput() {
    out_ += process_.readAllStandardOutput();
    return out_;
}

QByteArray SimProcess::standardError() {
    err_ += process_.readAllStandardError();
    return err_;
}

// Uses a process of its own. On a timeout, out and err are left untouched; either may be null.
int SimProcess::runToEnd(const QStringList& args, QByteArray* out, QByteArray* err) {
    QProcess p;
    p.start(QStringLiteral(NODEQ_SIM_PATH), args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace nodeq_sim::test
