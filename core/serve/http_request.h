#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>
#include <map>
#include <optional>

namespace ostrel {

struct HttpRequest {
    QByteArray method;
    QString path;                             // decoded path of the target
    QUrlQuery query;                          // of the target
    std::map<QByteArray, QByteArray> headers; // names lower-case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? QByteArray() : it->second;
    }
};

// Reads HTTP/1.1 requests from a byte stream, one after another.
class HttpRequestReader {
public:
    enum class State { NeedMore, Ready, Bad, TooLarge };

    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    explicit HttpRequestReader(qsizetype maxBodyBytes) : maxBody_(maxBodyBytes) {}

    void feed(const QByteArray& bytes) { buffer_.append(bytes); }
    // Ready: take() returns the next request; its bytes are removed from the buffer.
    State poll();
    HttpRequest take();

private:
    qsizetype maxBody_;
    QByteArray buffer_;
    std::optional<HttpRequest> head_; // head of the request whose body is awaited
    qsizetype bodyLength_ = 0;
};

} // namespace ostrel
