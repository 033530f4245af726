// The shared HTTP client (libcurl driven by the event loop) through exchange(): how each way
// a request can end is classed and worded, what goes on the wire, and connections reused.
#include "http/http_exchange.h"
#include "scripted_http_server.h"
#include "test_certificates.h"
#include "test_registry.h"

#include <gtest/gtest.h>

using namespace ostrel;
using test::jsonAnswer;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;
using test_support::TestCertificates;

namespace {

HttpExchange send(HttpClient& client, OutgoingRequest request) {
    return QCoro::waitFor(exchange(client, std::move(request)));
}

QUrl urlOf(const ScriptedHttpServer& server, const QString& path = "/x") {
    return QUrl(QString::fromStdString("http://" + server.host()) + path);
}

const char* failureName(SendFailure failure) {
    switch (failure) {
    case SendFailure::None:
        return "None";
    case SendFailure::TimedOut:
        return "TimedOut";
    case SendFailure::ConnectionSetUp:
        return "ConnectionSetUp";
    case SendFailure::Other:
        return "Other";
    case SendFailure::BodyInterrupted:
        return "BodyInterrupted";
    }
    return "?";
}

// Every way a request fails, with the class the callers act on (the device login retries
// TimedOut and ConnectionSetUp) and the words that reach the user after "error sending
// request for url (…): " (the pages recognise "connection refused", "timed out" …).
TEST(HttpExchangeFailures, EachEndHasItsClassAndWords) {
    struct Case {
        const char* what;
        std::optional<ScriptedAnswer> answer; // none: the request goes to `url`
        QUrl url;
        int deadlineMs;
        SendFailure failure;
        const char* detail; // nullptr: not compared
    };
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/x").arg(test::closedPort()));
    const std::vector<Case> cases = {
        {"connection refused", std::nullopt, refused, 0, SendFailure::ConnectionSetUp,
         "Connection refused"},
        {"name not resolved", std::nullopt, QUrl("http://nothing-here.invalid/x"), 0,
         SendFailure::ConnectionSetUp, "Host nothing-here.invalid not found"},
        {"closed without an answer",
         ScriptedAnswer{{}, true},
         {},
         0,
         SendFailure::Other,
         "Connection closed"},
        {"reset without an answer",
         ScriptedAnswer{{}, false, true},
         {},
         0,
         SendFailure::Other,
         "Connection closed"},
        {"not an HTTP answer",
         ScriptedAnswer{"NOT HTTP AT ALL\r\n\r\n", true},
         {},
         0,
         SendFailure::Other,
         "Connection closed"},
        {"closed inside the head",
         ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Le", true},
         {},
         0,
         SendFailure::Other,
         "Connection closed"},
        {"closed inside the body",
         ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"ok\"", true},
         {},
         0,
         SendFailure::BodyInterrupted,
         nullptr},
        {"silent past the deadline",
         ScriptedAnswer{{}, false, false, true},
         {},
         300,
         SendFailure::TimedOut,
         "operation timed out"},
        {"head, then silent past the deadline",
         ScriptedAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{", false, false, false},
         {},
         300,
         SendFailure::TimedOut,
         "operation timed out"},
    };
    HttpClient client;
    for (const Case& c : cases) {
        std::optional<ScriptedHttpServer> server;
        QUrl url = c.url;
        if (c.answer) {
            const ScriptedAnswer answer = *c.answer;
            server.emplace([answer](const HttpRequest&) { return answer; });
            url = urlOf(*server);
        }
        const HttpExchange result = send(client, {url, {}, std::nullopt, c.deadlineMs});
        EXPECT_STREQ(failureName(result.failure), failureName(c.failure)) << c.what;
        if (c.detail) {
            EXPECT_EQ(result.detail.toStdString(), c.detail) << c.what;
        }
    }
}

// The words of a refused certificate are the ones users have always seen.
TEST(HttpExchangeFailures, RefusedCertificatesAreNamed) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok() && certificates.issueServers())
        << certificates.error().toStdString();
    HttpClient client;
    for (const test_support::TlsRefusal& c : test_support::kTlsRefusals) {
        ScriptedHttpServer server([](const HttpRequest&) { return jsonAnswer(200, "{}"); },
                                  QHostAddress::LocalHost, 0,
                                  certificates.serverConfiguration(c.certificate));
        OutgoingRequest request{QUrl(QString::fromStdString("https://" + server.host() + "/x"))};
        if (c.trustTestCa)
            request.extraCaPem = pemBundle(certificates.ca());
        const HttpExchange result = send(client, request);
        EXPECT_STREQ(failureName(result.failure), "Other") << c.certificate;
        EXPECT_EQ(result.detail.toStdString(), c.reason);
        EXPECT_TRUE(server.requests.empty()) << c.certificate;
    }
}

// Authorities trusted for one request do not carry over to the next one on the same client,
// even to the same server (whose connection stays open).
TEST(HttpExchangeTrust, ExtraAuthoritiesStayWithTheirRequest) {
    TestCertificates certificates;
    ASSERT_TRUE(certificates.ok() && certificates.issueServers())
        << certificates.error().toStdString();
    ScriptedHttpServer server([](const HttpRequest&) { return jsonAnswer(200, "{\"a\":1}"); },
                              QHostAddress::LocalHost, 0,
                              certificates.serverConfiguration("loopback"));
    const QUrl url(QString::fromStdString("https://" + server.host() + "/x"));
    HttpClient client;
    OutgoingRequest trusting{url};
    trusting.extraCaPem = pemBundle(certificates.ca());
    HttpExchange first = send(client, trusting);
    ASSERT_EQ(first.failure, SendFailure::None) << first.detail.toStdString();
    EXPECT_EQ(first.body, "{\"a\":1}");
    HttpExchange second = send(client, OutgoingRequest{url});
    EXPECT_EQ(second.failure, SendFailure::Other);
    EXPECT_EQ(second.detail.toStdString(), test_support::kTlsRefusals[0].reason);
    EXPECT_EQ(send(client, trusting).failure, SendFailure::None);
    EXPECT_EQ(server.requests.size(), 2u);
}

// What goes on the wire, and what comes back: any status with its whole body.
TEST(HttpExchange, SendsTheRequestAsGivenAndReturnsAnyAnswerWhole) {
    ScriptedHttpServer server([](const HttpRequest& r) {
        if (r.path == "/moved")
            return ScriptedAnswer{
                "HTTP/1.1 302 Found\r\nLocation: /there\r\nContent-Length: 0\r\n\r\n"};
        if (r.path == "/there")
            return jsonAnswer(200, "arrived");
        return jsonAnswer(404, "{\"message\":\"no such device\"}");
    });
    HttpClient client;
    OutgoingRequest post{
        urlOf(server, "//api/v1/item"),
        {{"X-Token", "tok"}, {"X-Empty", ""}, {"Content-Type", "application/json"}},
        QByteArray(R"({"a":1})")};
    const HttpExchange answer = send(client, post);
    ASSERT_EQ(answer.failure, SendFailure::None) << answer.detail.toStdString();
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.body, "{\"message\":\"no such device\"}");
    ASSERT_EQ(server.requests.size(), 1u);
    const HttpRequest& sent = server.requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.rawPath, "/api/v1/item"); // a doubled "/" folded
    EXPECT_EQ(sent.header("x-token"), "tok");
    ASSERT_EQ(sent.headers.count("x-empty"), 1u); // sent, with an empty value
    EXPECT_EQ(sent.header("x-empty"), "");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.body, R"({"a":1})");

    const HttpExchange redirected = send(client, {urlOf(server, "/moved")});
    ASSERT_EQ(redirected.failure, SendFailure::None) << redirected.detail.toStdString();
    EXPECT_EQ(redirected.status, 200);
    EXPECT_EQ(redirected.body, "arrived");
    EXPECT_EQ(server.requests.back().method, "GET");
    EXPECT_TRUE(server.requests.back().body.isEmpty());
}

// Requests in flight at once each get their own answer; one after another they share one
// connection.
TEST(HttpExchange, ConcurrentRequestsGetTheirOwnAnswersAndSequentialOnesOneConnection) {
    ScriptedHttpServer server(
        [](const HttpRequest& r) { return jsonAnswer(200, "answer to " + r.path.toUtf8()); });
    HttpClient client;
    std::vector<QCoro::Task<HttpExchange>> inFlight;
    for (int i = 0; i < 4; ++i)
        inFlight.push_back(exchange(client, {urlOf(server, QStringLiteral("/%1").arg(i))}));
    for (int i = 0; i < 4; ++i) {
        const HttpExchange answer = QCoro::waitFor(std::move(inFlight[i]));
        ASSERT_EQ(answer.failure, SendFailure::None) << answer.detail.toStdString();
        EXPECT_EQ(answer.body, "answer to /" + QByteArray::number(i));
    }
    const int afterConcurrent = server.connections;
    EXPECT_GT(afterConcurrent, 1); // they were in flight together
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(send(client, {urlOf(server, "/again")}).body, "answer to /again");
    EXPECT_EQ(server.connections, afterConcurrent); // kept-alive connections served them all
}

} // namespace
