/*
 * Tests the HTTP API's login and session tokens against a simulator process, along with password
 * changes, connection reuse and error envelopes. The fixture gives each test its own SimProcess,
 * so a changed password or a cleared log can't reach the next test. An Api is one client with its
 * own token and connection: a login that succeeds fills the token, and the calls after it depend
 * on that.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

class AuthTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to talk to
    // port 0.
    void SetUp() override { ASSERT_NE(sim.port(), 0) << sim.listenLine().toStdString(); }
    SimProcess sim;
};

TEST_F(AuthTest, RightPasswordGetsAFreshRandomTokenEachTime) {
    Api first(sim.port()), second(sim.port());
    const Json a = first.login(kPassword);
    const Json b = second.login(kPassword);
    // The default given to value() is the opposite of what is expected, here and in the other
    // checks of "ok", so an answer without the member fails too.
    ASSERT_EQ(a.value("ok", false), true) << a.dump();
    ASSERT_EQ(b.value("ok", false), true) << b.dump();
    EXPECT_GE(first.token.size(), 32u);
    // Both logins used the same password, so a fixed token, or one derived from the password
    // alone, would fail here.
    EXPECT_NE(first.token, second.token);
    // Both sessions work side by side.
    EXPECT_EQ(first.get("/api/v1/status").value("ok", false), true);
    EXPECT_EQ(second.get("/api/v1/status").value("ok", false), true);
}

TEST_F(AuthTest, WrongPasswordIsRefusedWithASpanishMessageAndNoToken) {
    // A password that differs in its last character, an empty one, and the right one in capitals,
    // since case must matter.
    for (const std::string password : {"clave-prueba-8", "", "CLAVE-PRUEBA-7"}) {
        Api api(sim.port());
        const Json answer = api.login(password);
        EXPECT_EQ(answer.value("ok", true), false) << password;
        EXPECT_EQ(answer.value("error", ""), "Contraseña incorrecta") << password;
        EXPECT_FALSE(answer.contains("data")) << answer.dump();
        EXPECT_TRUE(api.token.empty());
    }
    Api noPassword(sim.port());
    // A JSON object without the expected password member has to be refused as well, with a
    // complete reply.
    const HttpReply reply = noPassword.raw("POST", "/api/v1/auth", R"({"clave":"x"})");
    ASSERT_TRUE(reply.complete());
    EXPECT_EQ(reply.json().value("ok", true), false);
}

// Every endpoint of the API but the login, with a body that would be accepted.
struct Endpoint {
    const char* method;
    const char* path;
    const char* body;
};
// The bodies have to be valid because the table is used twice: for the refusals, and then in order
// for calls that must succeed on the same device. The password entry sets the password it already
// has, so it changes nothing for the entries after it.
const Endpoint kEndpoints[] = {
    {"GET", "/api/v1/status", ""},
    {"GET", "/api/v1/io/status", ""},
    {"GET", "/api/v1/slaves", ""},
    {"GET", "/api/v1/config/wifi", ""},
    {"POST", "/api/v1/config/info", R"({"info":{"title":"t","version":"1"}})"},
    {"POST", "/api/v1/io/dout", R"({"dout":{"number":0,"state":1}})"},
    {"POST", "/api/v1/script/stop", "{}"},
    {"POST", "/api/v1/script/resume", "{}"},
    {"POST", "/api/v1/auth/password",
     R"({"actual_psw":"clave-prueba-7","new_psw":"clave-prueba-7","new_psw_rep":"clave-prueba-7"})"},
    {"GET", "/api/v1/log/status", ""},
    {"GET", "/api/v1/log/0/10", ""},
    {"POST", "/api/v1/log/clear", "{}"},
    {"POST", "/api/v1/log/import", R"({"reset":false,"entries":[]})"},
    {"POST", "/api/v1/log/resend", R"({"count":1})"},
    {"GET", "/api/v1/crashlog/status", ""},
    {"GET", "/api/v1/crashlog/0/20", ""},
    {"POST", "/api/v1/ntp/sync",
     R"({"hour":1,"minute":2,"second":3,"day":4,"month":5,"year":2025})"},
    {"GET", "/api/v1/debug/log/4294967295", ""},
    {"POST", "/api/v1/debug/command", R"({"cmd":"+io#"})"},
    {"POST", "/api/v1/debug/variables", R"({"vars":[{"address":0,"varType":0,"system":false}]})"},
    {"POST", "/api/v1/debug/variable", R"({"address":0,"varType":0,"value":1,"bit":null})"},
    {"POST", "/api/v1/ota", R"({"url":"http://127.0.0.1:1/x.bin"})"},
    {"GET", "/api/v1/ota/status", ""},
};

TEST_F(AuthTest, EveryEndpointRefusesAMissingOrUnknownToken) {
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    for (const Endpoint& e : kEndpoints) {
        // No token header, a token that no login gave out, and an empty one. The requests go
        // through http() with just these headers, because api.raw would send the session's token.
        for (const QList<QByteArray>& headers :
             {QList<QByteArray>{}, QList<QByteArray>{"X-Token: 0123456789abcdef"},
              QList<QByteArray>{"X-Token: "}}) {
            const HttpReply reply = api.http().request(e.method, e.path, e.body, headers);
            ASSERT_TRUE(reply.complete()) << e.path;
            const Json envelope = reply.json();
            EXPECT_EQ(envelope.value("ok", true), false) << e.method << ' ' << e.path;
            EXPECT_NE(envelope.value("error", ""), "") << e.path;
            EXPECT_EQ(reply.status, 401) << e.path;
        }
    }
    // The ones before the OTA, with the session's token, pass the gate and succeed; the OTA
    // command is left out because it would really start a download.
    for (const Endpoint& e : kEndpoints) {
        // The paths are compared whole, so /api/v1/ota/status is still requested.
        if (QByteArray(e.path) == "/api/v1/ota" || QByteArray(e.path) == "/api/v1/script/resume")
            continue;
        const HttpReply reply = api.raw(e.method, e.path, e.body);
        ASSERT_TRUE(reply.complete()) << e.path;
        EXPECT_EQ(reply.json().value("ok", false), true)
            << e.path << ' ' << reply.body.toStdString();
    }
}

TEST_F(AuthTest, PasswordChangeChecksTheActualOneAndTheRepetition) {
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // The new password and its repetition agree here, so the wrong actual password is the one
    // thing left to refuse. The next case turns this round.
    const Json wrongActual =
        api.post("/api/v1/auth/password",
                 {{"actual_psw", "otra"}, {"new_psw", "nueva-1"}, {"new_psw_rep", "nueva-1"}});
    EXPECT_EQ(wrongActual.value("ok", true), false);
    const Json mismatch =
        api.post("/api/v1/auth/password",
                 {{"actual_psw", kPassword}, {"new_psw", "nueva-1"}, {"new_psw_rep", "nueva-2"}});
    EXPECT_EQ(mismatch.value("ok", true), false);
    // These have 0 and 17 characters, just outside the range on either side.
    for (const std::string next : {"", "diecisiete-chars!"}) { // 1 to 16 characters
        const Json refused =
            api.post("/api/v1/auth/password",
                     {{"actual_psw", kPassword}, {"new_psw", next}, {"new_psw_rep", next}});
        EXPECT_EQ(refused.value("ok", true), false) << next;
    }
    // A new client logs in because the question is which password is stored, not whether the open
    // session still works.
    EXPECT_EQ(Api(sim.port()).login(kPassword).value("ok", false), true) << "still the old one";

    const Json changed =
        api.post("/api/v1/auth/password",
                 {{"actual_psw", kPassword}, {"new_psw", "nueva-1"}, {"new_psw_rep", "nueva-1"}});
    EXPECT_EQ(changed.value("ok", false), true) << changed.dump();
    EXPECT_EQ(Api(sim.port()).login(kPassword).value("ok", true), false);
    EXPECT_EQ(Api(sim.port()).login("nueva-1").value("ok", false), true);
}

TEST_F(AuthTest, OneConnectionCarriesManyRequests) {
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    for (int i = 0; i < 25; ++i) {
        const HttpReply reply = api.raw("GET", "/api/v1/status");
        ASSERT_TRUE(reply.complete()) << i;
        EXPECT_TRUE(reply.head.toLower().contains("connection: keep-alive"));
    }
    // The login and the 25 requests together used one connection.
    EXPECT_EQ(api.http().connectionsOpened(), 1);
    // A client that asks to close gets its answer, then the close.
    const HttpReply last = api.http().request(
        "GET", "/api/v1/status", {},
        {"X-Token: " + QByteArray::fromStdString(api.token), "Connection: close"});
    ASSERT_TRUE(last.complete());
    EXPECT_TRUE(last.head.toLower().contains("connection: close"));
    // The old connection is closed, so the client has to open another for this request, which
    // makes the count 2.
    ASSERT_TRUE(api.raw("GET", "/api/v1/status").complete());
    EXPECT_EQ(api.http().connectionsOpened(), 2);
}

TEST_F(AuthTest, UnknownPathsMethodsAndBodiesGetEnvelopeErrors) {
    Api api(sim.port());
    // With a session, a 401 can't take the place of the status that each case is about.
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
    };
    // 404 is for unknown paths, 405 for a known path with the wrong method, and 400 for bad input:
    // broken JSON, a body without its outer "dout" object, a path segment that isn't a number, and
    // 99999999999, which doesn't fit in 32 bits.
    for (const Case& c :
         {Case{"GET", "/api/v1/nothing", "", 404}, Case{"GET", "/", "", 404},
          Case{"POST", "/api/v1/status", "{}", 405}, Case{"GET", "/api/v1/auth", "", 405},
          Case{"POST", "/api/v1/io/dout", "{not json", 400},
          Case{"POST", "/api/v1/io/dout", R"({"number":0,"state":1})", 400},
          Case{"GET", "/api/v1/log/x/10", "", 400},
          Case{"GET", "/api/v1/log/0/99999999999", "", 400}}) {
        const HttpReply reply = api.raw(c.method, c.path, c.body);
        ASSERT_TRUE(reply.complete()) << c.path;
        EXPECT_EQ(reply.status, c.status) << c.method << ' ' << c.path;
        const Json envelope = reply.json();
        EXPECT_EQ(envelope.value("ok", true), false) << c.path;
        EXPECT_NE(envelope.value("error", ""), "") << c.path;
    }
    // The connection survived all of them.
    EXPECT_EQ(api.http().connectionsOpened(), 1);
}

} // namespace
