/*
 * Runs the real server on a free loopback port and speaks raw HTTP to it, so that odd heads,
 * partial bodies and half-closed sockets go out exactly as written. The server lives on the test's
 * thread: waiting runs the event loop, and that loop is what lets it accept and answer. Requests
 * need the right Host and the token, as a bearer header for calls, in the path for the page and in
 * the query for the event stream. Command failures arrive as HTTP 200 with an error in the
 * envelope, refusals as 4xx. Later tests crowd the server and check its connection limit.
 */
#include "async/deadline.h"
#include "bridge/json_text.h"
#include "raw_http_client.h"
#include "serve/serve_server.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

using namespace ostrel;
using namespace std::chrono_literals;

namespace {

// Each test gets a core and a server of its own, so tokens, ports and connections are not shared
// between tests. The server is declared after the core whose registry, platform and events it is
// given, and so is destroyed before it.
class ServeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        core = test::makeCore();
        server = std::make_unique<ServeServer>(core->registry(), core->platform(), core->events());
        QString error;
        // Port 0 lets the system pick a free one. The Host header has to name the port actually
        // taken, so hostPort is built only afterwards.
        ASSERT_TRUE(server->listen(0, &error)) << error.toStdString();
        hostPort = "127.0.0.1:" + QByteArray::number(server->port());
    }

    // Builds a complete call. Extra headers go in verbatim, so each has to end in CRLF. The length
    // counts bytes and not letters: "señal" in UTF-8 takes 6, not 5.
    QByteArray post(const QByteArray& path, const QByteArray& body, QByteArray headers = {}) {
        return "POST " + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\n" + headers +
               "Content-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    QByteArray bearer() const { return "Authorization: Bearer " + server->token() + "\r\n"; }
    // Waiting here runs the event loop the server needs; blocking on the socket instead would keep
    // the server from answering.
    test::RawResponse send(const QByteArray& request) {
        return QCoro::waitFor(test::exchange(server->port(), request));
    }

    std::unique_ptr<CoreServices> core;
    std::unique_ptr<ServeServer> server;
    QByteArray hostPort;
};

TEST_F(ServeServerTest, StartUrlCarriesALongRandomToken) {
    EXPECT_GE(server->token().size(), 32);
    EXPECT_EQ(server->startUrl().toString(), "http://" + hostPort + "/" + server->token() + "/");
    // This one does not listen, so the token must exist from construction on.
    ServeServer other(core->registry(), core->platform(), core->events());
    EXPECT_NE(other.token(), server->token());
}

TEST_F(ServeServerTest, InvokeRunsTheCommandAndAnswersTheEnvelope) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("out.txt").toUtf8();
    auto r = send(post("/api/invoke/write_text_file",
                       R"({"path":")" + path + R"(","contents":"señal"})", bearer()));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true,"result":null})");
    QFile f(QString::fromUtf8(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("señal"));
}

TEST_F(ServeServerTest, CommandErrorsTravelInTheEnvelope) {
    // The -1 is refused and the message names the argument. The HTTP status stays 200 because the
    // request itself was well formed; only the envelope tells that the command failed.
    auto r = send(post("/api/invoke/rtu_set_dout",
                       R"({"host":"h","token":"t","number":-1,"state":0})", bearer()));
    EXPECT_EQ(r.status, 200);
    auto envelope = Json::parse(r.body.toStdString());
    EXPECT_EQ(envelope["ok"], false);
    EXPECT_NE(envelope["error"].get<std::string>().find("`number`"), std::string::npos);

    r = send(post("/api/invoke/no_such_command", "{}", bearer()));
    EXPECT_EQ(Json::parse(r.body.toStdString())["error"],
              "Comando desconocido: `no_such_command`.");

    r = send(post("/api/invoke/write_text_file", "{not json", bearer()));
    EXPECT_EQ(Json::parse(r.body.toStdString())["ok"], false);
}

// Every request without the token, or naming another host or origin, is refused before it
// runs: the file must not appear.
TEST_F(ServeServerTest, RefusesRequestsWithoutTokenOrFromElsewhere) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("must-not-exist.txt").toUtf8();
    const QByteArray body = R"({"path":")" + path + R"(","contents":"x"})";
    const QByteArray port = QByteArray::number(server->port());
    struct Case {
        const char* what;
        QByteArray request;
    };
    // Where the Host or Origin is wrong, the request carries the real token, so only that header
    // can be the reason for the refusal. A token in the query is refused for calls and for the
    // page, although the event stream accepts one there.
    const std::vector<Case> cases = {
        {"no token", post("/api/invoke/write_text_file", body)},
        {"wrong token",
         post("/api/invoke/write_text_file", body, "Authorization: Bearer 0123456789abcdef\r\n")},
        {"token only in the query",
         post("/api/invoke/write_text_file?token=" + server->token(), body)},
        {"token only as cookie", post("/api/invoke/write_text_file", body,
                                      "Cookie: ostrel_token=" + server->token() + "\r\n")},
        {"wrong Host",
         "POST /api/invoke/write_text_file HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" +
             bearer() + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
        {"localhost Host",
         "POST /api/invoke/write_text_file HTTP/1.1\r\nHost: localhost:" + port + "\r\n" +
             bearer() + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
        {"no Host", "POST /api/invoke/write_text_file HTTP/1.1\r\n" + bearer() +
                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body},
        {"wrong Origin",
         post("/api/invoke/write_text_file", body, bearer() + "Origin: http://evil.example\r\n")},
        {"Origin on another port",
         post("/api/invoke/write_text_file", body, bearer() + "Origin: http://127.0.0.1:1\r\n")},
        {"events without token", "GET /api/events HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n"},
        {"page without token", "GET / HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n"},
        {"page with wrong Host",
         "GET /" + server->token() + "/ HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\n\r\n"},
        // A cookie reaches every port of 127.0.0.1, a query ends up in Referer headers:
        // neither opens the page.
        {"page with the token as cookie", "GET /index.html HTTP/1.1\r\nHost: " + hostPort +
                                              "\r\nCookie: ostrel_token=" + server->token() +
                                              "\r\n\r\n"},
        {"page with the token in the query",
         "GET /?token=" + server->token() + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n"},
        {"page under a wrong token", "GET /" + QByteArray(server->token().size(), 'a') +
                                         "/ HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n"},
    };
    for (const Case& c : cases) {
        auto r = send(c.request);
        EXPECT_EQ(r.status, 403) << c.what << "\n" << r.head.toStdString();
    }
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(path)));
}

// The page lives under its token as a path: relative addresses of its files stay under it, no
// cookie is set, and no address of it leaves in a Referer header.
TEST_F(ServeServerTest, ServesThePageUnderItsTokenWithoutCookies) {
    const QByteArray base = "/" + server->token();
    // No bearer header is sent: the token in the path is all the page needs, as a browser adds no
    // such header to a typed address.
    auto get = [&](const QByteArray& path) {
        return send("GET " + path + " HTTP/1.1\r\nHost: " + hostPort +
                    "\r\nConnection: close\r\n\r\n");
    };
    auto r = get(base + "/");
    ASSERT_EQ(r.status, 200) << r.head.toStdString();
    EXPECT_TRUE(r.head.contains("Content-Type: text/html"));
    EXPECT_FALSE(r.head.toLower().contains("set-cookie"));
    EXPECT_TRUE(r.head.contains("Referrer-Policy: no-referrer"));
    EXPECT_TRUE(r.body.contains("<html") || r.body.contains("<!doctype") ||
                r.body.contains("<!DOCTYPE"));

    EXPECT_EQ(get(base + "/index.html").status, 200);
    // Without the final slash a browser would resolve a relative "app.js" to "/app.js" and lose
    // the token, so the bare address redirects to the one with the slash.
    r = get(base);
    EXPECT_EQ(r.status, 301);
    // The head may have been cut before its last line break, so both endings are accepted in case
    // Location is the last header.
    EXPECT_TRUE(r.head.contains("Location: " + base + "/\r\n") ||
                r.head.endsWith("Location: " + base + "/"));
    // Climbing out of the page's files is answered like an unknown file.
    EXPECT_EQ(get(base + "/../../etc/passwd").status, 404);
    EXPECT_EQ(get(base + "/no-such-file.js").status, 404);
}

// Page files, API answers, refusals and the event stream all say the page's policy: its own
// files only, no inline script, never in a frame, no type sniffing.
TEST_F(ServeServerTest, EveryAnswerCarriesTheSecurityHeaders) {
    const QByteArray base = "/" + server->token();
    auto get = [&](const QByteArray& path) {
        return send("GET " + path + " HTTP/1.1\r\nHost: " + hostPort +
                    "\r\nConnection: close\r\n\r\n")
            .head;
    };
    // The event stream stays open after its head, so this reads up to the blank line and leaves
    // instead of waiting for the end.
    auto eventsHead = [this]() -> QCoro::Task<QByteArray> {
        QTcpSocket socket;
        co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), server->port());
        socket.write("GET /api/events?token=" + server->token() + " HTTP/1.1\r\nHost: " + hostPort +
                     "\r\n\r\n");
        QByteArray data;
        while (!data.contains("\r\n\r\n")) {
            // Empty data means five seconds without news or a closed connection; the loop then
            // gives up rather than hang.
            QByteArray more = co_await qCoro(socket).readAll(5s);
            if (more.isEmpty())
                break;
            data += more;
        }
        co_return data.left(data.indexOf("\r\n\r\n"));
    };
    // One head from each kind of answer, since a header added only where page files are served
    // would be absent from the refusal, the redirect or the stream.
    const std::vector<std::pair<const char*, QByteArray>> heads = {
        {"page", get(base + "/")},
        {"missing file", get(base + "/no-such-file.js")},
        {"redirect", get(base)},
        {"refusal", get("/index.html")},
        {"call", send(post("/api/invoke/nope", "{}", bearer())).head},
        {"events", QCoro::waitFor(eventsHead())},
    };
    for (const auto& [what, head] : heads) {
        ASSERT_FALSE(head.isEmpty()) << what;
        const QByteArray policy = test::headerOf(head, "content-security-policy");
        EXPECT_TRUE(policy.contains("default-src 'self'")) << what << "\n" << head.toStdString();
        // The semicolon right after 'self' matters: with a further source in the list, such as
        // 'unsafe-inline', the text would no longer match.
        EXPECT_TRUE(policy.contains("script-src 'self';")) << what;
        EXPECT_FALSE(policy.contains("unsafe-eval")) << what;
        EXPECT_TRUE(policy.contains("frame-ancestors 'none'")) << what;
        EXPECT_EQ(test::headerOf(head, "x-content-type-options"), "nosniff") << what;
        EXPECT_EQ(test::headerOf(head, "referrer-policy"), "no-referrer") << what;
    }
}

TEST_F(ServeServerTest, EventStreamDeliversEventsInOrder) {
    // The captured this lives in the closure and not in the coroutine's frame, so the closure has
    // to outlive the wait; keeping it in a named variable does that.
    auto stream = [this]() -> QCoro::Task<QByteArray> {
        QTcpSocket socket;
        co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), server->port());
        // The token goes in the query because a browser's EventSource cannot set an Authorization
        // header.
        socket.write("GET /api/events?token=" + server->token() + " HTTP/1.1\r\nHost: " + hostPort +
                     "\r\nAccept: text/event-stream\r\n\r\n");
        QByteArray data;
        bool emitted = false;
        while (!data.contains("\"sent\":2")) {
            QByteArray more = co_await qCoro(socket).readAll(5s);
            if (more.isEmpty())
                break;
            data += more;
            // Events are sent only after the opening comment line shows that the stream is up, and
            // just once however many pieces the data arrives in.
            if (!emitted && data.contains(": open")) {
                emitted = true;
                core->events().emitEvent("ota-progress", {{"sent", 1}, {"total", 2}});
                core->events().emitEvent("ota-progress", {{"sent", 2}, {"total", 2}});
            }
        }
        co_return data;
    };
    QByteArray data = QCoro::waitFor(stream());
    ASSERT_FALSE(data.isEmpty());
    EXPECT_TRUE(data.startsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(data.contains("Content-Type: text/event-stream"));
    const qsizetype first =
        data.indexOf(R"(data: {"event":"ota-progress","payload":{"sent":1,"total":2}})");
    const qsizetype second =
        data.indexOf(R"(data: {"event":"ota-progress","payload":{"sent":2,"total":2}})");
    // indexOf gives -1 for a missing event: this check catches that for the first one, and the
    // comparison after it catches it for the second.
    EXPECT_GE(first, 0) << data.toStdString();
    EXPECT_GT(second, first);
}

TEST_F(ServeServerTest, KeepAliveConnectionAnswersRequestsInOrder) {
    const QByteArray one = "POST /api/invoke/list_serial_ports HTTP/1.1\r\nHost: " + hostPort +
                           "\r\n" + bearer() + "Content-Length: 2\r\n\r\n{}";
    const QByteArray two = "POST /api/invoke/nope HTTP/1.1\r\nHost: " + hostPort + "\r\n" +
                           bearer() + "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    auto both = [&]() -> QCoro::Task<QByteArray> {
        QTcpSocket socket;
        co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), server->port());
        // Both requests go out in one write, so the second may already be in the server's buffer
        // while it handles the first. The second asks to close, which ends the reading loop.
        socket.write(one + two); // pipelined
        QByteArray data;
        while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable()) {
            QByteArray more = co_await qCoro(socket).readAll(5s);
            if (more.isEmpty())
                break;
            data += more;
        }
        co_return data;
    };
    QByteArray data = QCoro::waitFor(both());
    const qsizetype ok = data.indexOf(R"({"ok":true,"result":[)");
    const qsizetype unknown = data.indexOf("Comando desconocido: `nope`");
    EXPECT_GE(ok, 0) << data.toStdString();
    EXPECT_GT(unknown, ok);
}

TEST_F(ServeServerTest, OversizedAndMalformedRequestsAreRefused) {
    auto r = send("POST /api/invoke/x HTTP/1.1\r\nHost: " + hostPort + "\r\n" + bearer() +
                  "Content-Length: 99999999999\r\n\r\n");
    EXPECT_EQ(r.status, 413);
    r = send("garbage\r\n\r\n");
    EXPECT_EQ(r.status, 400);
    // There is no token here either, yet the answer is 400 and not 403: syntax is judged before
    // access. The first Host is right, so a reader that looked at just the first of the two would
    // not notice.
    r = send("POST /api/invoke/x HTTP/1.1\r\nHost: " + hostPort + "\r\nHost: evil\r\n\r\n");
    EXPECT_EQ(r.status, 400);
}

// A head without the token is refused as soon as it is complete: the body it announces is
// never waited for (nor buffered).
TEST_F(ServeServerTest, RefusesUnauthorisedHeadsBeforeReadingTheirBody) {
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("must-not-exist.txt").toUtf8();
    const QByteArray head = "POST /api/invoke/write_text_file HTTP/1.1\r\nHost: " + hostPort +
                            "\r\nContent-Length: 400000000\r\n\r\n";
    // Only a fragment of the announced 400,000,000 bytes is sent, so a server that waited for the
    // body would not answer at all. The 403 shows that the head was enough.
    auto r = send(head + R"({"path":")" + path + R"(","contents":"x")");
    EXPECT_EQ(r.status, 403) << "no answer before the body: " << r.head.toStdString();
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(path)));
}

// Each route has its own body limit; a request over it is refused from its head.
TEST_F(ServeServerTest, LimitsBodiesByRoute) {
    // Sends a head with an announced length and no body, and returns the status; 0 stands for no
    // answer.
    auto headOnly = [&](const QByteArray& path, qint64 length) {
        return send("POST " + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\n" + bearer() +
                    "Content-Length: " + QByteArray::number(length) + "\r\n\r\n")
            .status;
    };
    struct Case {
        QByteArray path;
        qint64 limit;
    };
    const std::vector<Case> cases = {
        {"/api/invoke/rtu_ota_from_file", ServeServer::kMaxFirmwareCallBytes},
        {"/api/invoke/rtu_ota_legacy", ServeServer::kMaxFirmwareCallBytes},
        {"/api/invoke/rtu_set_config", ServeServer::kMaxCallBytes},
        {"/api/platform/secret_set", ServeServer::kMaxPlatformCallBytes},
    };
    // One byte over is enough. Since no body is sent, a 413 can only come from the announced
    // length.
    for (const Case& c : cases)
        EXPECT_EQ(headOnly(c.path, c.limit + 1), 413) << c.path.toStdString();
    // At the limit the head is accepted and the body awaited (no answer while it is missing).
    EXPECT_EQ(headOnly("/api/platform/secret_set", ServeServer::kMaxPlatformCallBytes), 0);
    // A page file takes no body.
    auto r = send("GET /" + server->token() + "/ HTTP/1.1\r\nHost: " + hostPort +
                  "\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(r.status, 413);
}

// The request reader takes only well-formed HTTP/1.0 and 1.1: anything looser is how requests
// get smuggled past a check.
TEST_F(ServeServerTest, RefusesLooseRequestSyntax) {
    const QByteArray call = "POST /api/invoke/list_serial_ports ";
    const QByteArray host = "Host: " + hostPort + "\r\n";
    struct Case {
        const char* what;
        QByteArray request;
    };
    // Host and token are right in these cases, so the 400 comes from the syntax. For bare LF,
    // chopped(2) takes off the CRLF before a lone LF is added. The repeated Authorization holds
    // one wrong and one right token, and the server has to refuse the request rather than pick
    // one.
    const std::vector<Case> cases = {
        {"a signed length", call + "HTTP/1.1\r\n" + host + bearer() + "Content-Length: +2\r\n\r\n{}"},
        {"a hexadecimal length",
         call + "HTTP/1.1\r\n" + host + bearer() + "Content-Length: 0x2\r\n\r\n{}"},
        {"a length with a space inside",
         call + "HTTP/1.1\r\n" + host + bearer() + "Content-Length: 2 2\r\n\r\n{}"},
        {"bare LF line ends", call + "HTTP/1.1\n" + host.chopped(2) + "\n" + bearer().chopped(2) +
                                  "\nContent-Length: 2\r\n\r\n{}"},
        {"HTTP/1.2", call + "HTTP/1.2\r\n" + host + bearer() + "Content-Length: 2\r\n\r\n{}"},
        {"HTTP/2.0", call + "HTTP/2.0\r\n" + host + bearer() + "Content-Length: 2\r\n\r\n{}"},
        {"a repeated Authorization",
         call + "HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n" + bearer() +
             "Content-Length: 2\r\n\r\n{}"},
    };
    for (const Case& c : cases) {
        auto r = send(c.request);
        EXPECT_EQ(r.status, 400) << c.what << "\n" << r.head.toStdString();
    }
    // HTTP/1.0 is served (and closed after its answer).
    auto r = send(call + "HTTP/1.0\r\n" + host + bearer() + "Content-Length: 2\r\n\r\n{}");
    EXPECT_EQ(r.status, 200);
}

// A client may end its sending side right after its request: it still gets its answer.
TEST_F(ServeServerTest, AnswersAClientThatHalfClosesAfterItsRequest) {
    // The end of input reaches the server while it may still be working on the answer; it has to
    // finish writing before it lets the connection go.
    const QByteArray answer = test::halfClosedExchange(
        server->port(), "POST /api/invoke/nope HTTP/1.1\r\nHost: " + hostPort + "\r\n" + bearer() +
                            "Content-Length: 2\r\n\r\n{}");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK")) << answer.toStdString();
    EXPECT_TRUE(answer.contains("Comando desconocido: `nope`"));
}

// A connection that does not complete a request head in time is closed, idle ones included,
// at the real limit.
TEST_F(ServeServerTest, ClosesConnectionsThatDribbleTheirHead) {
    // Sends one byte about every 300 ms and returns how long the server put up with it, or -1 if
    // it did not close. A timeout that restarted with each byte would not fire at this pace, so
    // the limit has to count for the whole head.
    auto dribble = [this]() -> QCoro::Task<qint64> {
        QTcpSocket socket;
        co_await qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), server->port());
        QElapsedTimer clock;
        clock.start();
        const QByteArray head = "GET /" + server->token() + "/ HTTP/1.1\r\nHost: " + hostPort;
        for (qsizetype i = 0; i < head.size() && socket.state() == QAbstractSocket::ConnectedState;
             ++i) {
            socket.write(head.mid(i, 1));
            // Serves as the pause between bytes, and ends early when the server closes.
            co_await qCoro(socket).waitForDisconnected(std::chrono::milliseconds(300));
            if (clock.elapsed() > 20000)
                break;
        }
        co_return socket.state() == QAbstractSocket::ConnectedState ? -1 : clock.elapsed();
    };
    const qint64 closedAfter = QCoro::waitFor(dribble());
    // The clock starts once the client sees itself connected, which may be after the server began
    // counting; 500 ms allow for that, and 3000 ms for a slow machine. A result of -1 fails the
    // first check.
    EXPECT_GE(closedAfter, ServeServer::kHeadTimeoutMs - 500);
    EXPECT_LT(closedAfter, ServeServer::kHeadTimeoutMs + 3000);
}

// Past the connection limit, the connection that has owed a head the longest makes room: a
// crowd of idle connections neither grows without bound nor locks the page out.
TEST_F(ServeServerTest, IdleCrowdsNeitherGrowNorLockThePageOut) {
    // The sockets are kept so that they stay open on the client's side; only the server can bring
    // the number down.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < ServeServer::kMaxConnections + 20; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QStringLiteral("127.0.0.1"), server->port());
    }
    QCoro::waitFor(sleepFor(500));
    EXPECT_LE(server->connectionCount(), ServeServer::kMaxConnections);
    auto r = send(post("/api/invoke/nope", "{}", bearer()));
    EXPECT_EQ(r.status, 200);
}

// A browser holding the house full of idle keep-alive connections opens a few more at once to
// load a page's files and sends their heads a moment later: each is answered (the newcomers
// make room with the idle ones, not with each other).
TEST_F(ServeServerTest, ABurstOfNewConnectionsBesideAFullHouseIsAnswered) {
    const QByteArray keepAlive = "POST /api/invoke/nope HTTP/1.1\r\nHost: " + hostPort + "\r\n" +
                                 bearer() + "Content-Length: 2\r\n\r\n{}";
    // Collects data in steps of 200 ms until the reply text is there, the connection ends or five
    // seconds pass.
    auto answered = [](QTcpSocket& socket) -> QCoro::Task<bool> {
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (!got.contains("Comando desconocido") && clock.elapsed() < 5000 &&
               socket.state() == QAbstractSocket::ConnectedState) {
            co_await qCoro(socket).waitForReadyRead(std::chrono::milliseconds(200));
            got += socket.readAll();
        }
        co_return got.startsWith("HTTP/1.1 200") && got.contains("Comando desconocido");
    };
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Each connection completes one call before the next opens, so the house fills up with idle
    // keep-alive connections and none that still owes its first head.
    for (int i = 0; i < ServeServer::kMaxConnections; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        QTcpSocket& socket = *idle.back();
        ASSERT_TRUE(QCoro::waitFor(
            qCoro(socket).connectToHost(QStringLiteral("127.0.0.1"), server->port())));
        socket.write(keepAlive);
        ASSERT_TRUE(QCoro::waitFor(answered(socket))) << "idle connection " << i;
    }
    ASSERT_EQ(server->connectionCount(), ServeServer::kMaxConnections);

    constexpr int kBurst = 6;
    std::vector<std::unique_ptr<QTcpSocket>> burst;
    // These connect together without sending anything, so for a moment six connections owe a head
    // at once. A server that made room by dropping one of them for the next would cut newcomers
    // off, and fewer than six would be answered.
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<QTcpSocket>());
        burst.back()->connectToHost(QStringLiteral("127.0.0.1"), server->port());
    }
    for (auto& socket : burst)
        QCoro::waitFor(qCoro(*socket).waitForConnected(std::chrono::milliseconds(2000)));
    QCoro::waitFor(sleepFor(200)); // the server has taken every one in before any head
    int ok = 0;
    for (auto& socket : burst) {
        socket->write(keepAlive);
        ok += QCoro::waitFor(answered(*socket)) ? 1 : 0;
    }
    EXPECT_EQ(ok, kBurst);
    EXPECT_LE(server->connectionCount(), ServeServer::kMaxConnections);
}

// A local process that keeps sending refused requests without closing must not take the
// places the page needs: under such a flood every call with the token is answered.
TEST_F(ServeServerTest, RefusedFloodNeverLocksThePageOut) {
    std::atomic<bool> stop = false;
    const quint16 port = server->port();
    // It has no Authorization header, so it is refused, and no "Connection: close", so it does not
    // ask for the connection to end.
    const QByteArray refused =
        "POST /api/invoke/nope HTTP/1.1\r\nHost: " + hostPort + "\r\nContent-Length: 2\r\n\r\n{}";
    // stop is captured by reference, so the test must not return before this worker has finished;
    // the wait at the end sees to that. Plain blocking sockets spare the worker an event loop.
    // With 40 connections every 200 ms, each held for over 4 s, it keeps roughly 800 sockets open.
    QFuture<void> flood = QtConcurrent::run([&stop, port, refused] {
        std::deque<std::pair<QElapsedTimer, int>> open;
        while (!stop) {
            for (int i = 0; i < 40; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
                // The server may already have reset the connection; without MSG_NOSIGNAL such a
                // send could end the whole test program with SIGPIPE.
                if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                    ::send(fd, refused.constData(), refused.size(), MSG_NOSIGNAL);
                QElapsedTimer since;
                since.start();
                // Entries are added in time order, so the oldest is at the front and the loop
                // below can stop at the first young one.
                open.emplace_back(since, fd);
            }
            // Never closed while the server might still hold them.
            while (!open.empty() && open.front().first.elapsed() > 4000) {
                ::close(open.front().second);
                open.pop_front();
            }
            std::this_thread::sleep_for(200ms);
        }
        for (auto& [since, fd] : open)
            ::close(fd);
    });
    QCoro::waitFor(sleepFor(1000)); // the flood is in full swing
    int answered = 0;
    const int calls = 30;
    for (int i = 0; i < calls; ++i) {
        auto r = send(post("/api/invoke/nope", "{}", bearer()));
        if (r.status == 200 && r.body.contains("Comando desconocido"))
            ++answered;
        QCoro::waitFor(sleepFor(100));
    }
    stop = true;
    // The worker may be inside connect, waiting for the server, which runs on this thread.
    // Blocking here could hold both up, so events are processed until it ends.
    while (!flood.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(answered, calls);
    EXPECT_LE(server->connectionCount(), ServeServer::kMaxConnections);
}

TEST_F(ServeServerTest, PlatformSaveDialogIsNotOfferedWithoutAWindow) {
    // This core has no window to show a dialog on, so the call fails in the envelope, and so does
    // the platform service named "format" after it.
    auto r = send(post("/api/platform/save_dialog", R"({"defaultPath":"a.json"})", bearer()));
    auto envelope = Json::parse(r.body.toStdString());
    EXPECT_EQ(envelope["ok"], false);
    r = send(post("/api/platform/format", "{}", bearer()));
    EXPECT_EQ(Json::parse(r.body.toStdString())["ok"], false);
}

} // namespace
