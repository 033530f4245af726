/*
 * Runs a mosquitto process for tests, with its configuration and password file in a temporary
 * directory. Construction picks a port, writes the configuration, starts the process and polls
 * until a TCP connection succeeds. A test can call kill to drop the broker midway and start to
 * bring it back on the same port.
 */
#pragma once

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <string>

namespace ostrel::test {

// A real mosquitto broker on a free loopback port, for the life of the object.
class MosquittoBroker {
public:
    MosquittoBroker() { start(); }
    // A broker that accepts only this user and password.
    MosquittoBroker(const QString& user, const QString& password) {
        const QString file = dir_.filePath("passwords");
        // execute waits for the tool to finish, so the password file exists before the broker
        // reads its configuration.
        QProcess::execute(QStringLiteral("mosquitto_passwd"),
                          {QStringLiteral("-c"), QStringLiteral("-b"), file, user, password});
        extraConfig_ = "allow_anonymous false\npassword_file " + file.toUtf8() + "\n";
        start();
    }
    ~MosquittoBroker() { kill(); }

    void start() {
        // Binding to port 0 lets the system choose a free port. The probe closes at the end of
        // this block, which frees the port for mosquitto. A later start keeps the number.
        if (port_ == 0) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port_ = probe.serverPort();
        }
        const QString conf = dir_.filePath("mosquitto.conf");
        QFile file(conf);
        file.open(QIODevice::WriteOnly);
        // Without "user root" a broker started as root switches to another account, which could
        // not read the owner-only temporary directory.
        file.write("listener " + QByteArray::number(port_) +
                   " 127.0.0.1\nuser root\npersistence false\n" +
                   (extraConfig_.isEmpty() ? QByteArray("allow_anonymous true\n") : extraConfig_));
        file.close();
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        const QString program = QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
                                    ? QStringLiteral("/usr/sbin/mosquitto")
                                    : QStringLiteral("mosquitto");
        process_.start(program, {QStringLiteral("-c"), conf});
        process_.waitForStarted(5000);
        // Ready when it accepts connections.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(100))
                return;
            QThread::msleep(20);
        }
    }

    void kill() {
        // Lets the destructor run after a test has already killed the broker.
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }

private:
    QTemporaryDir dir_;
    QByteArray extraConfig_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace ostrel::test
