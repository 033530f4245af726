/*
 * Cuts a byte stream into HTTP requests and builds the bytes of responses. The reader works in two
 * stages: poll() parses the head once, keeps it and waits for the announced body, then take()
 * hands over the request and leaves the following bytes for the next. Bad and TooLarge are final
 * for a stream, as nothing skips to a later request.
 */
#include "http/http_message.h"

#include <QList>
#include <QUrl>

namespace nodeq_sim {
namespace {

std::optional<HttpRequest> parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // Splitting at the line feed leaves a carriage return, which trimmed() removes. Exactly three
    // parts are required, so a doubled space fails.
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() != 3 || !start[2].startsWith("HTTP/1.") || !start[1].startsWith('/'))
        return std::nullopt;
    HttpRequest request;
    request.method = start[0];
    request.version = start[2];
    const QByteArray& target = start[1];
    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // /a%3Fb?c=1 gives /a?b.
    const qsizetype q = target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "content-length" && request.headers.contains(name))
            return std::nullopt; // two lengths: which one would the sender mean?
        // For other repeated headers the last value wins.
        request.headers[name] = line.mid(colon + 1).trimmed();
    }
    return request;
}

} // namespace

bool HttpRequest::keepAlive() const {
    const QByteArray connection = header("connection").toLower();
    if (version == "HTTP/1.0")
        return connection.contains("keep-alive");
    return !connection.contains("close");
}

HttpRequestReader::State HttpRequestReader::poll() {
    if (!head_) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return buffer_.size() > kMaxHeadBytes ? State::TooLarge : State::NeedMore;
        head_ = parseHead(buffer_.left(end));
        if (!head_)
            return State::Bad;
        // From here on the buffer starts with the body, and later calls skip this block because
        // head_ is set.
        buffer_.remove(0, end + 4);
        if (!head_->header("transfer-encoding").isEmpty())
            return State::Bad; // chunked bodies are not taken
        bool ok = true;
        const QByteArray length = head_->header("content-length");
        bodyLength_ = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || bodyLength_ < 0)
            return State::Bad;
        // The announced length is enough to refuse; the body is not awaited.
        if (bodyLength_ > kMaxBodyBytes)
            return State::TooLarge;
    }
    return buffer_.size() >= bodyLength_ ? State::Ready : State::NeedMore;
}

// Valid only after Ready, because head_ is dereferenced unchecked. With a length of 5 and 12 bytes
// buffered, 7 stay for the next request.
HttpRequest HttpRequestReader::take() {
    HttpRequest request = std::move(*head_);
    head_.reset();
    request.body = buffer_.left(bodyLength_);
    buffer_.remove(0, bodyLength_);
    bodyLength_ = 0;
    return request;
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Error";
    }
}

// The length is a parameter of its own, so a caller can announce a body and send only part of it.
QByteArray responseHead(int status, const QByteArray& contentType, qsizetype bodyLength,
                        bool keepAlive) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
           "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(bodyLength) +
           "\r\nConnection: " + (keepAlive ? "keep-alive" : "close") + "\r\n\r\n";
}

QByteArray responseBytes(int status, const QByteArray& contentType, const QByteArray& body,
                         bool keepAlive) {
    return responseHead(status, contentType, body.size(), keepAlive) + body;
}

} // namespace nodeq_sim
