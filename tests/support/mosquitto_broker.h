#pragma once

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

namespace test_support {

// A real mosquitto broker (Debian's) on a free loopback port, for the life of the object.
// Tests run as root, hence "user root" in its configuration.
class MosquittoBroker {
public:
    MosquittoBroker() { start(); }
    // A broker that accepts only this user and password.
    MosquittoBroker(const QString& user, const QString& password) {
        const QString file = dir_.filePath("passwords");
        QProcess::execute(QStringLiteral("mosquitto_passwd"),
                          {QStringLiteral("-c"), QStringLiteral("-b"), file, user, password});
        extraConfig_ = "allow_anonymous false\npassword_file " + file.toUtf8() + "\n";
        start();
    }
    // A broker whose listener takes these extra lines (for example TLS: certfile, keyfile).
    struct ListenerOptions {
        QByteArray lines;
    };
    explicit MosquittoBroker(const ListenerOptions& listener) {
        listenerConfig_ = listener.lines;
        start();
    }
    ~MosquittoBroker() { kill(); }
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts (again, on the same port) and waits until it accepts connections.
    bool start() {
        if (port_ == 0) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port_ = probe.serverPort();
        }
        const QString conf = dir_.filePath("mosquitto.conf");
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("listener " + QByteArray::number(port_) +
                   " 127.0.0.1\n" + listenerConfig_ + "user root\npersistence false\n" +
                   (extraConfig_.isEmpty() ? QByteArray("allow_anonymous true\n") : extraConfig_));
        file.close();
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        const QString program = QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
                                    ? QStringLiteral("/usr/sbin/mosquitto")
                                    : QStringLiteral("mosquitto");
        process_.start(program, {QStringLiteral("-c"), conf});
        if (!process_.waitForStarted(5000))
            return false;
        for (int i = 0; i < 250; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(100))
                return true;
            QThread::msleep(20);
        }
        return false;
    }

    void kill() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    quint16 port() const { return port_; }
    QString address() const { return "127.0.0.1:" + QString::number(port_); }

private:
    QTemporaryDir dir_;
    QByteArray extraConfig_;
    QByteArray listenerConfig_;
    QProcess process_;
    quint16 port_ = 0;
};

} // namespace test_support
