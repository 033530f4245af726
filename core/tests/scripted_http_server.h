#pragma once

#include "serve/http_request.h"

#include <QSslConfiguration>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ostrel::test {

// What the server does with one request.
struct ScriptedAnswer {
    QByteArray bytes;        // written as they are (status line, headers, body)
    bool closeAfter = false; // close the connection once written
    bool abortAfter = false; // reset the connection once written
    bool silent = false;     // write nothing and keep the connection open
};

inline ScriptedAnswer jsonAnswer(int status, const QByteArray& body) {
    return {"HTTP/1.1 " + QByteArray::number(status) +
            " X\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            QByteArray::number(body.size()) + "\r\n\r\n" + body};
}

// A loopback HTTP server that records every request and answers as the test says.
class ScriptedHttpServer : public QObject {
public:
    using Script = std::function<ScriptedAnswer(const HttpRequest&)>;

    // On 127.0.0.1 and a free port, or on the given address and port; HTTPS with `tls`.
    explicit ScriptedHttpServer(Script script,
                                const QHostAddress& address = QHostAddress::LocalHost,
                                quint16 port = 0,
                                const std::optional<QSslConfiguration>& tls = std::nullopt)
        : script_(std::move(script)) {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            server->setSslConfiguration(*tls);
            server_ = std::move(server);
        } else {
            server_ = std::make_unique<QTcpServer>();
        }
        listening = server_->listen(address, port);
        usesDefaultPort_ = port == 80;
        // HTTPS connections come after their handshake; one that fails never does.
        QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* socket = server_->nextPendingConnection()) {
                ++connections;
                auto reader = std::make_shared<HttpRequestReader>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                    reader->feed(socket->readAll());
                    while (true) {
                        HttpRequestReader::State state = reader->poll();
                        if (state == HttpRequestReader::State::Head && reader->allowBody(64 << 20))
                            state = reader->poll();
                        if (state != HttpRequestReader::State::Ready)
                            break;
                        HttpRequest request = reader->take();
                        requests.push_back(request);
                        ScriptedAnswer answer = script_(request);
                        if (answer.silent)
                            return;
                        socket->write(answer.bytes);
                        socket->flush();
                        if (answer.abortAfter) {
                            socket->abort();
                            return;
                        }
                        if (answer.closeAfter) {
                            socket->disconnectFromHost();
                            return;
                        }
                    }
                });
            }
        });
    }

    quint16 port() const { return server_->serverPort(); }
    // The host as a user types it: the address, and the port unless it is 80.
    std::string host() const {
        const std::string address = server_->serverAddress().toString().toStdString();
        return usesDefaultPort_ ? address : address + ":" + std::to_string(port());
    }
    bool listening = false;

    std::vector<HttpRequest> requests;
    int connections = 0;

private:
    Script script_;
    std::unique_ptr<QTcpServer> server_;
    bool usesDefaultPort_ = false;
};

} // namespace ostrel::test
