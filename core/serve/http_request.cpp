#include "serve/http_request.h"

#include <QUrl>

namespace ostrel {
namespace {

// Eighteen digits at most: 999999999999999999 still fits a signed 64-bit integer, so the later
// toLongLong() cannot overflow. Signs, spaces and an empty text fail too.
bool allDigits(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// `head` ends before its empty line; every line must end in CR LF.
std::optional<HttpRequest> parseHead(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].endsWith('\r'))
            return std::nullopt; // a bare LF: not a line end this server accepts
        lines[i].chop(1);
    }
    if (lines.last().contains('\r'))
        return std::nullopt;
    // Splits at each single space, so a doubled space yields an empty fourth part and the line is
    // refused.
    const QList<QByteArray> start = lines.first().split(' ');
    if (start.size() != 3 || (start[2] != "HTTP/1.1" && start[2] != "HTTP/1.0"))
        return std::nullopt;
    HttpRequest request;
    request.method = start[0];
    request.version = start[2];
    const QByteArray& target = start[1];
    if (!target.startsWith('/'))
        return std::nullopt;
    // "/a?b=c" gives q = 2, rawPath "/a" and query "b=c". The path is split off before decoding,
    // so an encoded "%3F" stays part of it.
    const qsizetype q = target.indexOf('?');
    request.rawPath = target.left(q < 0 ? target.size() : q);
    request.path = QUrl::fromPercentEncoding(request.rawPath);
    if (q >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            return std::nullopt;
        if (line.front() == ' ' || line.front() == '\t')
            return std::nullopt; // folded header lines are obsolete
        const qsizetype colon = line.indexOf(':');
        // Refuses a line with no colon (-1) as well as one with an empty name (0).
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).toLower();
        if (name.contains(' ') || name.contains('\t'))
            return std::nullopt;
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated Host, length or credential header is a classic smuggling trick.
        if (request.headers.contains(name) &&
            (name == "host" || name == "content-length" || name == "origin" ||
             name == "authorization")) {
            return std::nullopt;
        }
        // For other names a repeated header replaces the earlier value.
        request.headers[name] = value;
    }
    return request;
}

} // namespace

HttpRequestReader::State HttpRequestReader::poll() {
    if (!head_) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        // The limit also holds while the end of the head is missing; otherwise a client that never
        // sends it could grow the buffer without bound.
        if (end < 0)
            return buffer_.size() > kMaxHeadBytes ? State::TooLarge : State::NeedMore;
        if (end > kMaxHeadBytes)
            return State::TooLarge;
        head_ = parseHead(buffer_.left(end));
        if (!head_)
            return State::Bad;
        buffer_.remove(0, end + 4);
        if (!head_->header("transfer-encoding").isEmpty())
            return State::Bad; // not supported
        const QByteArray length = head_->header("content-length");
        if (!length.isEmpty() && !allDigits(length))
            return State::Bad;
        bodyLength_ = length.isEmpty() ? 0 : length.toLongLong();
        bodyAllowed_ = false;
        return State::Head;
    }
    if (!bodyAllowed_)
        return State::Head;
    return buffer_.size() >= bodyLength_ ? State::Ready : State::NeedMore;
}

bool HttpRequestReader::allowBody(qsizetype maxBytes) {
    if (bodyLength_ > maxBytes)
        return false;
    bodyAllowed_ = true;
    // One block of the body's size: grown piece by piece, a body of tens of megabytes would
    // pass through blocks of up to twice its size.
    if (bodyLength_ > buffer_.size())
        buffer_.reserve(bodyLength_);
    return true;
}

HttpRequest HttpRequestReader::take() {
    HttpRequest request = std::move(*head_);
    head_.reset();
    bodyAllowed_ = false;
    if (buffer_.size() == bodyLength_) {
        // The usual case: the buffer holds this body and nothing after it.
        request.body = std::move(buffer_);
        buffer_ = QByteArray();
    } else {
        request.body = buffer_.left(bodyLength_);
        buffer_.remove(0, bodyLength_);
    }
    bodyLength_ = 0;
    return request;
}

} // namespace ostrel
