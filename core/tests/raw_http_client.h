#pragma once

#include <QByteArray>
#include <QCoro/QCoroAbstractSocket>
#include <QTcpSocket>
#include <chrono>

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

} // namespace ostrel::test
