#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>

namespace nodeq_sim::test {

using Json = nlohmann::json;

struct HttpReply {
    enum class End {
        Complete,      // head and the whole Content-Length body arrived
        Closed,        // the peer closed before the answer was complete
        Reset,         // the connection was reset before the answer was complete
        TimedOut,      // nothing more arrived in time; the connection is still open
        ConnectFailed, // nothing listens
    };
    End end = End::ConnectFailed;
    int status = 0;
    QByteArray head;
    QByteArray body; // as much of it as arrived
    qint64 contentLength = -1;

    bool complete() const { return end == End::Complete; }
    // The body as JSON; a discarded value when it is not JSON.
    Json json() const;
};

// A plain blocking HTTP/1.1 client over one TCP connection at a time, kept open between
// requests (keep-alive) until the server closes it. Blocking is fine: the simulator under test
// is another process.
class HttpClient {
public:
    explicit HttpClient(quint16 port) : port_(port) {}
    ~HttpClient() { close(); }
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpReply request(const QByteArray& method, const QString& path, const QByteArray& body = {},
                      const QList<QByteArray>& headers = {}, int timeoutMs = 5000);
    // TCP connections opened so far.
    int connectionsOpened() const { return opened_; }
    void close();

private:
    bool ensureConnected();

    quint16 port_;
    int fd_ = -1;
    int opened_ = 0;
};

// The device API on top of HttpClient: login once, then JSON envelopes in and out.
class Api {
public:
    explicit Api(quint16 port) : http_(port) {}

    // Logs in; returns the whole envelope and keeps the token when there is one.
    Json login(const std::string& password);
    Json get(const QString& path);
    Json post(const QString& path, const Json& body);
    HttpReply raw(const QByteArray& method, const QString& path, const QByteArray& body = {});

    std::string token;
    HttpClient& http() { return http_; }

private:
    Json envelope(const HttpReply& reply);
    HttpClient http_;
};

} // namespace nodeq_sim::test
