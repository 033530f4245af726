/*
 * Runs the login and RPC commands through a real core's registry and checks both ends: the Outcome
 * the caller gets and the HTTP request the server recorded. A typical test scripts a loopback
 * server, builds a core, passes the server's address as an argument and calls invokeNow, which
 * spins an event loop until the command's coroutine finishes. Error texts are compared word for
 * word, so a change of wording in a command shows up here. The HTTPS tests also issue their own
 * certificates first and hand the CA to the core before the call.
 */
#include "scripted_http_server.h"
#include "test_certificates.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace ostrel;
using test::invokeNow;
using test::jsonAnswer;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;
using test_support::TestCertificates;

namespace {

std::string serverOf(const ScriptedHttpServer& s) {
    return "http://" + s.host();
}

TEST(ThingsBoardLogin, SendsCredentialsAndReturnsTheToken) {
    ScriptedHttpServer server([](const HttpRequest&) {
        return jsonAnswer(200, R"({"token":"eyJ.a.b","refreshToken":"r"})");
    });
    auto core = test::makeCore();
    Outcome o =
        invokeNow(core->registry(), "tb_login",
                  {{"server", serverOf(server)}, {"username", "tenant@x"}, {"password", "pw"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, "eyJ.a.b");
    // Fatal on purpose: the lines below index requests[0], which would be out of range if nothing
    // had arrived.
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].path, "/api/auth/login");
    // Compared as raw text, so key order counts: password comes first although the arguments name
    // username first. The server argument must not leak into the body.
    EXPECT_EQ(server.requests[0].body, R"({"password":"pw","username":"tenant@x"})");
    EXPECT_EQ(server.requests[0].header("content-type"), "application/json");
    EXPECT_TRUE(server.requests[0].header("x-authorization").isEmpty());
}

// Two kinds of failure: a non-2xx status is reported with its code, phrase and body, while a 200
// without a string "token" is a decoding error whose text shows nothing of the body.
TEST(ThingsBoardLogin, FailureTexts) {
    struct Case {
        int status;
        const char* body;
        std::string error;
    };
    // Status 599 has no standard phrase, hence the placeholder. In the 500 case the bytes C3 A9
    // are valid UTF-8 and stay "é", but a lone FF is not and becomes the replacement character EF
    // BF BD.
    const std::vector<Case> cases = {
        {401, R"({"status":401,"message":"Invalid username or password","errorCode":10})",
         R"(Login ThingsBoard falló (401 Unauthorized): {"status":401,"message":"Invalid username or password","errorCode":10})"},
        {599, "odd", "Login ThingsBoard falló (599 <unknown status code>): odd"},
        {500, "caf\xC3\xA9 \xFF",
         "Login ThingsBoard falló (500 Internal Server Error): café \xEF\xBF\xBD"},
        {200, R"({"refreshToken":"r"})", "error decoding response body"},
        {200, R"({"token":5})", "error decoding response body"},
        {200, "<html/>", "error decoding response body"},
    };
    auto core = test::makeCore();
    for (const Case& c : cases) {
        // The handler holds c by reference. That works because the server is destroyed at the end
        // of the same iteration, before c moves on.
        ScriptedHttpServer server(
            [&c](const HttpRequest&) { return jsonAnswer(c.status, c.body); });
        Outcome o = invokeNow(core->registry(), "tb_login",
                              {{"server", serverOf(server)}, {"username", "u"}, {"password", "p"}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error, c.error);
    }
}

TEST(ThingsBoardRpc, TwoWaySendsTheRequestAndReturnsTheAnswer) {
    ScriptedHttpServer server(
        [](const HttpRequest&) { return jsonAnswer(200, R"({"version":5000,"time":{"ts":1}})"); });
    auto core = test::makeCore();
    Json args = {{"server", serverOf(server)},
                 {"deviceId", "dev-1"},
                 {"jwt", "J"},
                 {"method", "getStatus"},
                 {"params", nullptr}};
    Outcome o = invokeNow(core->registry(), "tb_rpc_twoway", args);
    ASSERT_TRUE(o.ok) << o.error;
    // The caller gets the device's answer as parsed JSON, not as text, so the comparison does not
    // depend on spacing or key order.
    EXPECT_EQ(o.result, Json::parse(R"({"version":5000,"time":{"ts":1}})"));
    // The same args object is reused. The first call had no timeoutMs and sends "timeout":10000;
    // this one sets 30000 and must send exactly that.
    args["timeoutMs"] = 30000;
    args["method"] = "getConfig";
    args["params"] = {{"module", "script"}};
    ASSERT_TRUE(invokeNow(core->registry(), "tb_rpc_twoway", args).ok);

    ASSERT_EQ(server.requests.size(), 2u);
    const HttpRequest& first = server.requests[0];
    EXPECT_EQ(first.path, "/api/plugins/rpc/twoway/dev-1");
    EXPECT_EQ(first.header("x-authorization"), "Bearer J");
    // A null params is sent as an explicit null; the key is not dropped.
    EXPECT_EQ(first.body, R"({"method":"getStatus","params":null,"timeout":10000})");
    EXPECT_EQ(server.requests[1].body,
              R"({"method":"getConfig","params":{"module":"script"},"timeout":30000})");
}

TEST(ThingsBoardRpc, AnswerEdgeCases) {
    struct Case {
        const char* command;
        int status;
        const char* body;
        bool ok;
        std::string error;
    };
    // The same empty 200 body fails a two-way call, which needs JSON to return, but passes a
    // one-way call. The error texts differ too: a two-way error appends the server's body after
    // the phrase, a one-way error stops at the phrase.
    const std::vector<Case> cases = {
        {"tb_rpc_twoway", 200, "", false, "error decoding response body"},
        {"tb_rpc_oneway", 200, "", true, ""},
        {"tb_rpc_oneway", 200, "not json", true, ""},
        {"tb_rpc_twoway", 504, "Device not responding", false,
         "TB RPC error 504 Gateway Timeout: Device not responding"},
        {"tb_rpc_oneway", 401, R"({"message":"Token has expired"})", false,
         "TB RPC error 401 Unauthorized"},
        {"tb_rpc_twoway", 404, R"({"message":"Device with requested id wasn't found!"})", false,
         R"(TB RPC error 404 Not Found: {"message":"Device with requested id wasn't found!"})"},
    };
    auto core = test::makeCore();
    for (const Case& c : cases) {
        ScriptedHttpServer server(
            [&c](const HttpRequest&) { return jsonAnswer(c.status, c.body); });
        Outcome o = invokeNow(core->registry(), c.command,
                              {{"server", serverOf(server)},
                               {"deviceId", "d"},
                               {"jwt", "j"},
                               {"method", "setConfig"},
                               {"params", {{"module", "io"}}}});
        EXPECT_EQ(o.ok, c.ok) << c.command << " " << c.status;
        if (c.ok) {
            // The successful rows are one-way calls, so success here means a null result even when
            // the server sent some text.
            EXPECT_TRUE(o.result.is_null());
        } else {
            EXPECT_EQ(o.error, c.error);
        }
    }
}

// Bodies that cannot be read: a one-way call is decided by its status alone (its body is
// never read, even one that never ends); for the others an unreadable non-2xx body counts as
// empty, and an unreadable 2xx body is a decoding failure.
TEST(ThingsBoardRpc, UnreadableBodies) {
    // The header promises 1000 bytes but only the 5 bytes of {"a": follow, so a reader would wait
    // for 995 more.
    const QByteArray never = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             "Content-Length: 1000\r\n\r\n{\"a\":";
    // The same trick for error statuses: 11 bytes of a promised 1000, so the body can't be read to
    // its end.
    auto head = [](int status, const char* phrase) {
        return "HTTP/1.1 " + QByteArray::number(status) + " " + phrase +
               "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"message\":";
    };
    struct Case {
        const char* what;
        const char* command;
        // The rows set the second member for a body that is cut and the third for one that is
        // reset; with neither, the body is left unfinished.
        ScriptedAnswer answer;
        bool ok;
        std::string error;
    };
    // Where an unreadable error body counts as empty, the text still ends in ": " with nothing
    // after it. One-way errors have no such ending, since the body plays no part in them.
    const std::vector<Case> cases = {
        {"oneway, 2xx body never ends", "tb_rpc_oneway", {never}, true, ""},
        {"oneway, 2xx body cut", "tb_rpc_oneway", {never, true}, true, ""},
        {"oneway, 2xx body reset", "tb_rpc_oneway", {never, false, true}, true, ""},
        {"oneway, 401 body never ends",
         "tb_rpc_oneway",
         {head(401, "Unauthorized")},
         false,
         "TB RPC error 401 Unauthorized"},
        {"oneway, 204", "tb_rpc_oneway", {"HTTP/1.1 204 No Content\r\n\r\n"}, true, ""},
        {"login, 401 body cut",
         "tb_login",
         {head(401, "Unauthorized"), true},
         false,
         "Login ThingsBoard falló (401 Unauthorized): "},
        {"login, 401 body reset",
         "tb_login",
         {head(401, "Unauthorized"), false, true},
         false,
         "Login ThingsBoard falló (401 Unauthorized): "},
        {"twoway, 504 body cut",
         "tb_rpc_twoway",
         {head(504, "Gateway Timeout"), true},
         false,
         "TB RPC error 504 Gateway Timeout: "},
        {"login, 2xx body cut", "tb_login", {never, true}, false, "error decoding response body"},
        {"twoway, 2xx body cut",
         "tb_rpc_twoway",
         {never, true},
         false,
         "error decoding response body"},
        {"twoway, 2xx body reset",
         "tb_rpc_twoway",
         {never, false, true},
         false,
         "error decoding response body"},
    };
    auto core = test::makeCore();
    for (const Case& c : cases) {
        ScriptedHttpServer server([&c](const HttpRequest&) { return c.answer; });
        Json args = {{"server", serverOf(server)},
                     {"deviceId", "d"},
                     {"jwt", "j"},
                     {"method", "setConfig"},
                     {"params", nullptr}};
        // The string_view makes this a comparison of characters; comparing the two const char
        // pointers directly would compare addresses. Login takes different arguments, so the whole
        // object is replaced.
        if (std::string_view(c.command) == "tb_login")
            args = {{"server", serverOf(server)}, {"username", "u"}, {"password", "p"}};
        QElapsedTimer clock;
        clock.start();
        Outcome o = invokeNow(core->registry(), c.command, args);
        EXPECT_EQ(o.ok, c.ok) << c.what << ": " << o.error;
        if (!c.ok) {
            EXPECT_EQ(o.error, c.error) << c.what;
        }
        // The bound lies below the 10000 ms that RPC requests name by default, so it leaves room
        // for a slow machine yet catches a call that holds on for the missing bytes.
        EXPECT_LT(clock.elapsed(), 5000) << c.what << ": decided without waiting for the body";
    }
}

TEST(ThingsBoardRpc, OneWayAsksTheServerToWaitTenSeconds) {
    ScriptedHttpServer server([](const HttpRequest&) { return jsonAnswer(200, ""); });
    auto core = test::makeCore();
    // A server address ending in "/" is used as given; Qt's HTTP stack sends the doubled
    // slash as one, which reaches the same endpoint.
    ASSERT_TRUE(invokeNow(core->registry(), "tb_rpc_oneway",
                          {{"server", serverOf(server) + "/"},
                           {"deviceId", "d"},
                           {"jwt", "j"},
                           {"method", "resend_log"},
                           {"params", {{"count", 3}}}})
                    .ok);
    // The ASSERT above stops the test unless the call succeeded, so a request has been recorded
    // and index 0 exists.
    EXPECT_EQ(server.requests[0].path, "/api/plugins/rpc/oneway/d");
    EXPECT_EQ(server.requests[0].body,
              R"({"method":"resend_log","params":{"count":3},"timeout":10000})");
}

// Real timing: the server is asked for T = 0 ms and the request is abandoned 5 s later.
TEST(ThingsBoardRpc, TwoWayGivesUpFiveSecondsAfterTheServersTime) {
    // This answer has no bytes and sets the fourth member: the server takes the request and stays
    // silent, leaving the client's own time limit to end the call.
    ScriptedHttpServer silent([](const HttpRequest&) {
        return ScriptedAnswer{{}, false, false, true};
    });
    auto core = test::makeCore();
    // Started before the call, so the measured time covers the full limit: 0 ms for the server
    // plus 5000 ms of grace. Only the lower bound is checked.
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "tb_rpc_twoway",
                          {{"server", serverOf(silent)},
                           {"deviceId", "d"},
                           {"jwt", "j"},
                           {"method", "getStatus"},
                           {"params", nullptr},
                           {"timeoutMs", 0}});
    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, "error sending request for url (" + serverOf(silent) +
                           "/api/plugins/rpc/twoway/d): operation timed out");
}

TEST(ThingsBoardRpc, UnreachableServerAndBadArguments) {
    auto core = test::makeCore();
    const quint16 closedPort = test::closedPort();
    const std::string server = "http://127.0.0.1:" + std::to_string(closedPort);
    Outcome o = invokeNow(core->registry(), "tb_login",
                          {{"server", server}, {"username", "u"}, {"password", "p"}});
    EXPECT_FALSE(o.ok);
    // rfind with position 0 tests for a prefix. The rest of the message comes from the network
    // layer, so it is searched below for one phrase, ignoring case.
    EXPECT_EQ(o.error.rfind("error sending request for url (" + server + "/api/auth/login): ", 0),
              0u)
        << o.error;
    EXPECT_NE(QString::fromStdString(o.error).toLower().indexOf("connection refused"), -1)
        << o.error;

    // An address without a scheme can't form a request, so the error is the bare "builder error"
    // with no URL in it.
    o = invokeNow(core->registry(), "tb_login",
                  {{"server", "tb.example.com"}, {"username", "u"}, {"password", "p"}});
    EXPECT_EQ(o.error, "builder error");
    // A line break is not allowed in a header value, so this token can't be sent. The port is
    // closed as well, yet the error is not a sending error, which shows that the request is
    // rejected before connecting.
    o = invokeNow(core->registry(), "tb_rpc_oneway",
                  {{"server", server},
                   {"deviceId", "d"},
                   {"jwt", "a\nb"},
                   {"method", "m"},
                   {"params", nullptr}});
    EXPECT_EQ(o.error, "builder error");
}

// HTTPS: the server is checked against the system's trust store and, in tests, a throwaway CA.
class ThingsBoardHttps : public ::testing::Test {
protected:
    // Runs before each test of the fixture. A fatal failure here keeps the test body from running,
    // so the tests can rely on the certificates being there.
    void SetUp() override {
        ASSERT_TRUE(certificates.ok()) << certificates.error().toStdString();
        ASSERT_TRUE(certificates.issueServers()) << certificates.error().toStdString();
    }
    // Static, so it can be passed as a plain function without a fixture object. Any path other
    // than login gets the RPC reply.
    static ScriptedAnswer answer(const HttpRequest& request) {
        if (request.path == "/api/auth/login")
            return jsonAnswer(200, R"({"token":"eyJ.t.s","refreshToken":"r"})");
        return jsonAnswer(200, R"({"version":5000})");
    }

    TestCertificates certificates;
};

TEST_F(ThingsBoardHttps, LoginAndRpcWithTheServersCaTrusted) {
    ScriptedHttpServer server(answer, QHostAddress::LocalHost, 0,
                              certificates.serverConfiguration("loopback"));
    auto core = test::makeCore();
    // Must be set before the first call. It adds the test CA for this core alone, and without it
    // the server's certificate would be refused as coming from an unknown issuer.
    core->rtuHttp().extraCaCertificates = certificates.ca();
    const std::string address = "https://" + server.host();
    Outcome login = invokeNow(core->registry(), "tb_login",
                              {{"server", address}, {"username", "u"}, {"password", "p"}});
    ASSERT_TRUE(login.ok) << login.error;
    EXPECT_EQ(login.result, "eyJ.t.s");
    // The token from the login goes straight into the RPC, as a real caller would do, and must
    // come out in the bearer header checked below.
    Outcome status = invokeNow(core->registry(), "tb_rpc_twoway",
                               {{"server", address},
                                {"deviceId", "d"},
                                {"jwt", login.result},
                                {"method", "getStatus"},
                                {"params", nullptr}});
    ASSERT_TRUE(status.ok) << status.error;
    EXPECT_EQ(status.result["version"], 5000);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[1].header("x-authorization"), "Bearer eyJ.t.s");
}

TEST_F(ThingsBoardHttps, AnUnknownCaOrAnotherHostsCertificateIsRefused) {
    for (const test_support::TlsRefusal& c : test_support::kTlsRefusals) {
        ScriptedHttpServer server(answer, QHostAddress::LocalHost, 0,
                                  certificates.serverConfiguration(c.certificate));
        // A fresh core for each case, so a CA trusted in one case can't carry over into the next.
        auto core = test::makeCore();
        // Some refusals must hold even with the CA trusted: a valid signature is not enough when
        // the certificate belongs to another host.
        if (c.trustTestCa)
            core->rtuHttp().extraCaCertificates = certificates.ca();
        const std::string address = "https://" + server.host();
        Outcome o = invokeNow(core->registry(), "tb_login",
                              {{"server", address}, {"username", "u"}, {"password", "p"}});
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.error,
                  "error sending request for url (" + address + "/api/auth/login): " + c.reason);
        EXPECT_TRUE(server.requests.empty()) << c.certificate; // nothing was sent
    }
}

} // namespace
