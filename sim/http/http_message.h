#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <optional>

namespace nodeq_sim {

struct HttpRequest {
    QByteArray method;
    QString path; // decoded, without the query
    QByteArray version;
    std::map<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? QByteArray() : it->second;
    }
    // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes unless told to keep.
    bool keepAlive() const;
};

// Splits a byte stream into HTTP/1.x requests (Content-Length bodies only).
class HttpRequestReader {
public:
    enum class State { NeedMore, Ready, Bad, TooLarge };

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    void feed(const QByteArray& bytes) { buffer_.append(bytes); }
    State poll();
    // After poll() said Ready: the request, removed from the stream.
    HttpRequest take();

private:
    QByteArray buffer_;
    std::optional<HttpRequest> head_;
    qsizetype bodyLength_ = 0;
};

const char* reasonPhrase(int status);
// A complete response with a Content-Length body.
QByteArray responseBytes(int status, const QByteArray& contentType, const QByteArray& body,
                         bool keepAlive);
// The head of such a response alone.
QByteArray responseHead(int status, const QByteArray& contentType, qsizetype bodyLength,
                        bool keepAlive);

} // namespace nodeq_sim
