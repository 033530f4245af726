#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <memory>

namespace nodeq_sim::test {

// The password the test devices are started with.
inline constexpr char kPassword[] = "clave-prueba-7";

// The real nodeq-sim binary, started for one test and stopped with SIGTERM at the end.
class SimProcess {
public:
    // Starts `nodeq-sim --http 127.0.0.1:0 --password kPassword <extra>` and waits for the
    // line that says where it listens (port() is 0 when it never came). Without `http` the
    // --http option is left out and nothing is awaited (see waitForLine).
    explicit SimProcess(const QStringList& extra = {}, bool defaultPassword = true,
                        bool http = true);
    ~SimProcess();

    quint16 port() const { return port_; }
    const QByteArray& listenLine() const { return line_; }

    // Sends SIGTERM (or `signal`) and waits; the exit code, or -1 when it did not exit
    // normally.
    int stop(int signal = 0);
    // Waits until standard output holds a whole line that matches `pattern` (a regular
    // expression) and returns the first such line; empty when none came in time or the
    // process ended.
    QString waitForLine(const QString& pattern, int timeoutMs = 15000);
    bool running() const { return process_.state() == QProcess::Running; }
    // Everything written to stdout and stderr so far.
    QByteArray standardOutput();
    QByteArray standardError();

    // Runs nodeq-sim with `args` to its end; the exit code (-1: did not exit in time).
    static int runToEnd(const QStringList& args, QByteArray* out, QByteArray* err);

private:
    QProcess process_;
    quint16 port_ = 0;
    QByteArray line_;
    QByteArray out_;
    QByteArray err_;
};

} // namespace nodeq_sim::test
