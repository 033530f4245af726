#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroAbstractSocket>
#include <QTcpSocket>
#include <QtConcurrent>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ostrel::test {

struct RawResponse {
    int status = 0; // 0: no answer (connection closed or timed out)
    QByteArray head;
    QByteArray body;
};

inline int statusOf(const QByteArray& head) {
    const auto parts = head.split(' ');
    return parts.size() > 1 ? parts[1].toInt() : 0;
}

// The value of header `lowerName` in a response head; empty when it is not there.
inline QByteArray headerOf(const QByteArray& head, const QByteArray& lowerName) {
    for (const QByteArray& line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == lowerName)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

// Sends one request exactly as written and reads one response with a Content-Length body.
inline QCoro::Task<RawResponse> exchange(quint16 port, QByteArray request) {
    using namespace std::chrono_literals;
    QTcpSocket socket;
    co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), port);
    socket.write(request);
    QByteArray data;
    RawResponse response;
    while (true) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end >= 0) {
            response.head = data.left(end);
            response.status = statusOf(response.head);
            qsizetype length = 0;
            for (const QByteArray& line : response.head.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (data.size() - end - 4 >= length) {
                response.body = data.mid(end + 4, length);
                co_return response;
            }
        }
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
        QByteArray more = co_await qCoro(socket).readAll(5s);
        if (more.isEmpty() && socket.state() != QAbstractSocket::ConnectedState)
            break;
        if (more.isEmpty())
            break;
        data += more;
    }
    co_return response;
}

// Sends `request` on a plain socket, then ends its sending side at once (a half-close, as some
// HTTP clients and devices do) and reads until the server closes. Blocking: it runs on a
// thread of its own while this thread's event loop keeps serving.
inline QByteArray halfClosedExchange(quint16 port, QByteArray request, int timeoutMs = 10000,
                                     const char* address = "127.0.0.1") {
    QFuture<QByteArray> future = QtConcurrent::run([=]() -> QByteArray {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, address, &to.sin_addr);
        QByteArray received;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            ::send(fd, request.constData(), request.size(), MSG_NOSIGNAL);
            ::shutdown(fd, SHUT_WR);
            char buffer[65536];
            ssize_t got;
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                received.append(buffer, got);
        }
        ::close(fd);
        return received;
    });
    while (!future.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return future.result();
}

} // namespace ostrel::test
