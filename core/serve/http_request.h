#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <map>
#include <optional>

namespace ostrel {

struct HttpRequest {
    QByteArray method;
    QByteArray version;                       // "HTTP/1.0" or "HTTP/1.1"
    QByteArray rawPath;                       // the target's path as sent
    QString path;                             // decoded path of the target
    QUrlQuery query;                          // of the target
    std::map<QByteArray, QByteArray> headers; // names lower-case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// Reads HTTP/1.0 and HTTP/1.1 requests from a byte stream, one after another.
//
// Each request stops once at Head, before any of its body is kept: the caller looks at the
// head (who asks, for what) and either refuses it or allows a body of a size it chooses.
class HttpRequestReader {
public:
    enum class State { NeedMore, Head, Ready, Bad, TooLarge };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    void feed(const QByteArray& bytes) { buffer_.append(bytes); }
    // Head: head() is the next request's head; call allowBody() to go on reading it.
    // Ready: take() returns the whole request; its bytes are removed from the buffer.
    State poll();
    const HttpRequest& head() const { return *head_; }
    qsizetype declaredBodyLength() const { return bodyLength_; }
    // False (and nothing more is read) when the declared body is longer than `maxBytes`.
    bool allowBody(qsizetype maxBytes);
    HttpRequest take();

private:
    QByteArray buffer_;
    std::optional<HttpRequest> head_; // head of the request whose body is awaited
    bool bodyAllowed_ = false;
    qsizetype bodyLength_ = 0;
};

} // namespace ostrel
