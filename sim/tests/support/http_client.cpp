/*
 * Sends HTTP requests over a plain POSIX socket and sorts each outcome into complete, closed,
 * reset, timed out or not connected. HttpClient opens its connection on demand and keeps it in fd_
 * for the next request, closing it after a failure or when the server announces a close. Api
 * builds on this: login() stores the token, raw() attaches it to each request, and envelope()
 * turns the reply into JSON. A request is never repeated on its own, so tests see transport
 * failures as they happen.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nodeq_sim::test {
namespace {

using Clock = std::chrono::steady_clock;

// Returns -1 when the header is absent, which request() keeps apart from a length of 0. Names are
// compared in lower case, and 15 is the length of "content-length:".
qint64 contentLengthOf(const QByteArray& head) {
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed().toLower();
        if (l.startsWith("content-length:"))
            return l.mid(15).trimmed().toLongLong();
    }
    return -1;
}

// The leading newline ties the match to the start of a header line.
bool closesAfter(const QByteArray& head) {
    return head.toLower().contains("\nconnection: close");
}

} // namespace

Json HttpReply::json() const {
    return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

bool HttpClient::ensureConnected() {
    // An open descriptor is reused without probing it. If the server has closed its end meanwhile,
    // the next send or receive shows it, and the request after that connects anew.
    if (fd_ >= 0)
        return true;
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Turns off Nagle's delay, so small requests leave at once.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counts successful connects only, so a test can tell a reused connection from a new one.
    ++opened_;
    return true;
}

void HttpClient::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

HttpReply HttpClient::request(const QByteArray& method, const QString& path, const QByteArray& body,
                              const QList<QByteArray>& headers, int timeoutMs) {
    HttpReply reply;
    if (!ensureConnected())
        return reply;
    QByteArray request = method + ' ' + path.toUtf8() +
                         " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port_) + "\r\n";
    for (const QByteArray& h : headers)
        request += h + "\r\n";
    // A POST carries its length even when the body is empty; other methods get neither of these
    // headers.
    if (method == "POST")
        request +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n";
    request += "\r\n" + body;
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process. A short count is treated as a failure as well.
    if (::send(fd_, request.constData(), request.size(), MSG_NOSIGNAL) != request.size()) {
        close();
        reply.end = HttpReply::End::Closed;
        return reply;
    }

    // One deadline spans the whole answer, so a server that trickles bytes cannot extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QByteArray data;
    while (true) {
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        // The head may arrive over several reads; it is parsed once, when its blank line is in.
        // "HTTP/1.1 200 OK" split at spaces gives "200" as the second part.
        if (headEnd >= 0 && reply.head.isEmpty()) {
            reply.head = data.left(headEnd);
            const QList<QByteArray> start = reply.head.split(' ');
            reply.status = start.size() > 1 ? start[1].toInt() : 0;
            reply.contentLength = contentLengthOf(reply.head);
        }
        if (!reply.head.isEmpty()) {
            reply.body = data.mid(data.indexOf("\r\n\r\n") + 4);
            // Without a Content-Length this never holds: the loop then reads until the peer closes
            // or time runs out, and the reply does not count as complete.
            if (reply.contentLength >= 0 && reply.body.size() >= reply.contentLength) {
                reply.body.truncate(reply.contentLength);
                reply.end = HttpReply::End::Complete;
                // Dropping our end now makes the next request open a new connection instead of
                // writing to one the server is about to close.
                if (closesAfter(reply.head))
                    close();
                return reply;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            reply.end = HttpReply::End::TimedOut;
            // The connection is given up, since late bytes of this answer would otherwise be read
            // as the start of the next one.
            close();
            return reply;
        }
        char buffer[8192];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, n);
            continue;
        }
        // A receive of 0 is an orderly close. Errors other than a reset are also reported as
        // Closed.
        reply.end = n < 0 && errno == ECONNRESET ? HttpReply::End::Reset : HttpReply::End::Closed;
        if (!reply.head.isEmpty())
            reply.body = data.mid(data.indexOf("\r\n\r\n") + 4);
        close();
        return reply;
    }
}

// A broken transfer becomes an object with "transport" and no "ok", so callers can examine it like
// any envelope. Its status is 0 if no head arrived.
Json Api::envelope(const HttpReply& reply) {
    if (!reply.complete())
        return {{"transport", "incomplete answer"}, {"status", reply.status}};
    return reply.json();
}

Json Api::login(const std::string& password) {
    const Json body = {{"password", password}};
    const Json answer =
        envelope(http_.request("POST", "/api/v1/auth", QByteArray::fromStdString(body.dump())));
    // The token changes only after a successful login that carries one as a string; otherwise the
    // earlier token stays in use.
    if (answer.is_object() && answer.value("ok", false) && answer["data"].is_object() &&
        answer["data"].contains("token") && answer["data"]["token"].is_string())
        token = answer["data"]["token"].get<std::string>();
    return answer;
}

HttpReply Api::raw(const QByteArray& method, const QString& path, const QByteArray& body) {
    // The header is sent before any login too, with whatever the token holds, so tests can set the
    // public member to try other values.
    return http_.request(method, path, body, {"X-Token: " + QByteArray::fromStdString(token)});
}

Json Api::get(const QString& path) {
    return envelope(raw("GET", path));
}

Json Api::post(const QString& path, const Json& body) {
    return envelope(raw("POST", path, QByteArray::fromStdString(body.dump())));
}

} // namespace nodeq_sim::test
