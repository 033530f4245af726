#include "serve/http_request.h"

#include <QUrl>

namespace ostrel {
namespace {

std::optional<HttpRequest> parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return std::nullopt;
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() != 3 || !start[2].startsWith("HTTP/1."))
        return std::nullopt;
    HttpRequest request;
    request.method = start[0];
    const QByteArray& target = start[1];
    if (!target.startsWith('/'))
        return std::nullopt;
    const qsizetype q = target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(target.left(q < 0 ? target.size() : q));
    if (q >= 0)
        request.query = QUrlQuery(QString::fromUtf8(target.mid(q + 1)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return std::nullopt;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // A repeated Host or length header is a classic smuggling trick: refuse it.
        if (request.headers.contains(name) &&
            (name == "host" || name == "content-length" || name == "origin")) {
            return std::nullopt;
        }
        request.headers[name] = value;
    }
    return request;
}

} // namespace

HttpRequestReader::State HttpRequestReader::poll() {
    if (!head_) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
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
        bool ok = true;
        const QByteArray length = head_->header("content-length");
        bodyLength_ = length.isEmpty() ? 0 : length.toLongLong(&ok);
        if (!ok || bodyLength_ < 0)
            return State::Bad;
        if (bodyLength_ > maxBody_)
            return State::TooLarge;
    }
    return buffer_.size() >= bodyLength_ ? State::Ready : State::NeedMore;
}

HttpRequest HttpRequestReader::take() {
    HttpRequest request = std::move(*head_);
    head_.reset();
    request.body = buffer_.left(bodyLength_);
    buffer_.remove(0, bodyLength_);
    bodyLength_ = 0;
    return request;
}

} // namespace ostrel
