// The ThingsBoard facade: login, two-way and one-way RPC to the simulated device, with the
// server's status codes.
#include "support/http_client.h"
#include "support/sim_process.h"
#include "test_certificates.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

constexpr char kDevice[] = "5c1d6a40-0f1e-11ef-9a2b-3b5e8f7d9c11";
constexpr char kUser[] = "tenant@nodeq.test";
constexpr char kTbPassword[] = "tb-pass-9";

QByteArray body(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

// Each test calls start() with its own options, so no simulator runs until then. start() sets sim,
// port and http, and login(), token() and rpc() need them.
class ThingsBoardTest : public ::testing::Test {
protected:
    void start(const QStringList& extra = {}) {
        // With http off, the SimProcess constructor waits for no output, so start() itself waits
        // for the ThingsBoard line and takes the port from it.
        sim = std::make_unique<SimProcess>(QStringList{"--thingsboard", "127.0.0.1:0",
                                                       "--tb-user", kUser, "--tb-password",
                                                       kTbPassword, "--tb-device", kDevice} +
                                               extra,
                                           true, /*http=*/false);
        const QString line = sim->waitForLine(R"(^nodeq-sim: ThingsBoard API on 127\.0\.0\.1:)");
        ASSERT_FALSE(line.isEmpty()) << sim->standardError().toStdString();
        const auto m = QRegularExpression(R"(:(\d+) for device (\S+)$)").match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        EXPECT_EQ(m.captured(2), kDevice);
        port = quint16(m.captured(1).toUInt());
        http = std::make_unique<HttpClient>(port);
    }
    HttpReply login(const std::string& user, const std::string& password) {
        return http->request("POST", "/api/auth/login",
                             body({{"username", user}, {"password", password}}));
    }
    // Uses EXPECT because gtest's ASSERT macros return without a value and so need a void
    // function. If the login fails, the token may be empty, and rpc() then sends no authorization
    // header.
    std::string token() {
        const HttpReply r = login(kUser, kTbPassword);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json().value("token", std::string());
    }
    // timeoutMs goes to the HTTP client and is separate from the "timeout" field in the request
    // JSON, which the server applies while it waits for the device.
    HttpReply rpc(const std::string& kind, const std::string& jwt, const Json& request,
                  const std::string& device = kDevice, int timeoutMs = 5000) {
        QList<QByteArray> headers;
        if (!jwt.empty())
            headers << QByteArray::fromStdString("X-Authorization: Bearer " + jwt);
        return http->request("POST", QString::fromStdString("/api/plugins/rpc/" + kind + "/" + device),
                             body(request), headers, timeoutMs);
    }

    std::unique_ptr<SimProcess> sim;
    quint16 port = 0;
    std::unique_ptr<HttpClient> http;
};

TEST_F(ThingsBoardTest, LoginGivesAJwtLikeTokenAndRefusesBadCredentials) {
    start();
    const HttpReply ok = login(kUser, kTbPassword);
    ASSERT_EQ(ok.status, 200);
    const Json answer = ok.json();
    const std::string token = answer.value("token", std::string());
    // Two dots separate the three parts of a JWT: header, payload and signature.
    EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << token;
    EXPECT_TRUE(answer["refreshToken"].is_string());
    EXPECT_NE(answer["refreshToken"], answer["token"]);

    // One pair has a wrong password and the other an unknown user. Both must get the same answer,
    // so it does not tell which part was wrong.
    for (const auto& [user, password] : {std::pair{kUser, "wrong"}, std::pair{"someone", kTbPassword}}) {
        const HttpReply refused = login(user, password);
        EXPECT_EQ(refused.status, 401);
        const Json error = refused.json();
        EXPECT_EQ(error["status"], 401);
        EXPECT_EQ(error["message"], "Invalid username or password");
        EXPECT_EQ(error["errorCode"], 10);
    }
    // A body that cannot be parsed is a bad request, not a failed login, hence 400 and not 401.
    EXPECT_EQ(http->request("POST", "/api/auth/login", "not json").status, 400);
    // The simulator is stopped first so that the two checks below cover everything it printed, up
    // to its exit.
    EXPECT_EQ(sim->stop(), 0);
    EXPECT_FALSE(sim->standardOutput().contains(kTbPassword));
    EXPECT_FALSE(sim->standardError().contains(kTbPassword));
}

TEST_F(ThingsBoardTest, TwoWayAnswersTheDevicesResultAndOneWayAnEmptyBody) {
    start();
    const std::string jwt = token();
    const HttpReply status = rpc("twoway", jwt, {{"method", "getStatus"}, {"params", nullptr}});
    ASSERT_EQ(status.status, 200);
    // The device's result is the whole response body, without an envelope around it.
    EXPECT_EQ(status.json()["version"], 5000);

    const HttpReply refused =
        rpc("twoway", jwt, {{"method", "setDout"}, {"params", {{"number", 99}, {"state", 1}}}});
    ASSERT_EQ(refused.status, 200); // the server passes the device's answer on
    EXPECT_TRUE(refused.json()["error"].is_string()) << refused.body.toStdString();

    // The answer to a one-way call has no body, so the test needs the getIoStatus call below to
    // see its effect.
    const HttpReply oneWay = rpc("oneway", jwt,
                                 {{"method", "setDout"},
                                  {"params", {{"number", 1}, {"state", 1}}},
                                  {"timeout", 10000}});
    EXPECT_EQ(oneWay.status, 200);
    EXPECT_TRUE(oneWay.body.isEmpty());
    // The one-way request was carried out.
    const HttpReply io = rpc("twoway", jwt, {{"method", "getIoStatus"}, {"params", nullptr}});
    // The index equals the "number" that was sent: output 1 is dout[1].
    EXPECT_EQ(io.json()["dout"][1], 1) << io.body.toStdString();
}

TEST_F(ThingsBoardTest, RefusesWhatTheServerWouldRefuse) {
    // Tokens live for one second here. The cases that use jwt must therefore run before the sleep
    // further down, while it is still valid.
    start({"--tb-token-ttl-s", "1"});
    const std::string jwt = token();
    std::string forged = jwt;
    // Swaps one character near the end of the token. The choice between 'A' and 'B' makes sure
    // that it really changes, whatever it was.
    forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
    const Json request = {{"method", "getStatus"}, {"params", nullptr}};
    struct Case {
        const char* what;
        std::string kind, jwt, device;
        Json request;
        int status;
    };
    // The rows spoil the token, the device or the request and leave the other parts good, so the
    // status can be traced to that one fault.
    const Case cases[] = {
        {"no token", "twoway", "", kDevice, request, 401},
        {"forged token", "twoway", forged, kDevice, request, 401},
        {"unknown device", "twoway", jwt, "0000-unknown", request, 404},
        {"unknown device, one-way", "oneway", jwt, "0000-unknown", request, 404},
        {"no method", "twoway", jwt, kDevice, Json{{"params", 1}}, 400},
        {"bad timeout", "twoway", jwt, kDevice, Json{{"method", "getStatus"}, {"timeout", "x"}},
         400},
    };
    for (const Case& c : cases) {
        const HttpReply r = rpc(c.kind, c.jwt, c.request, c.device);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.toStdString();
        // The error body repeats the HTTP status, and the two must agree.
        EXPECT_EQ(r.json()["status"], c.status) << c.what;
    }
    // The refresh token is not an access token.
    const std::string refresh = login(kUser, kTbPassword).json()["refreshToken"];
    // This token comes from a login just made, so the 401 is about its kind and not its age.
    EXPECT_EQ(rpc("twoway", refresh, request).status, 401);
    // An expired token.
    QThread::msleep(2100);
    const HttpReply expired = rpc("twoway", jwt, request);
    EXPECT_EQ(expired.status, 401);
    // Code 11 marks an expired token, which separates this 401 from the login refusal with code
    // 10.
    EXPECT_EQ(expired.json()["errorCode"], 11);
}

TEST_F(ThingsBoardTest, ADeviceThatAnswersLateGivesA504AfterTheRequestedTimeout) {
    // The delay of 1500 ms is limited to getStatus, so other methods can serve as the comparison
    // at the end.
    start({"--tb-delay-ms", "1500", "--fault-method", "getStatus"});
    const std::string jwt = token();
    QElapsedTimer clock;
    clock.start();
    const HttpReply late =
        rpc("twoway", jwt, {{"method", "getStatus"}, {"params", nullptr}, {"timeout", 500}});
    const qint64 took = clock.elapsed();
    EXPECT_EQ(late.status, 504) << late.body.toStdString();
    EXPECT_EQ(late.json()["status"], 504);
    // The answer should come at about 500 ms. The lower bound leaves 50 ms for timing differences,
    // and the upper one stays below the device's 1500 ms, which proves that the server did not
    // wait for the device.
    EXPECT_GE(took, 450);
    EXPECT_LT(took, 1400);
    // Given the time, the same device answers.
    const HttpReply patient =
        rpc("twoway", jwt, {{"method", "getStatus"}, {"params", nullptr}, {"timeout", 4000}});
    EXPECT_EQ(patient.status, 200);
    EXPECT_EQ(patient.json()["version"], 5000);
    // Other methods are not delayed.
    clock.restart();
    EXPECT_EQ(rpc("twoway", jwt, {{"method", "getLogStatus"}, {"timeout", 500}}).status, 200);
    // Less than the 500 ms timeout and far less than the 1500 ms delay, so the delay cannot have
    // been applied.
    EXPECT_LT(clock.elapsed(), 400);
}

// A one-way call also depends on the device: its empty 200 is sent only if the device responds,
// otherwise it ends in 504 like a two-way call. The 300 ms timeouts keep the test short.
TEST_F(ThingsBoardTest, ADeviceThatNeverAnswersGivesA504ForBothKinds) {
    start({"--tb-fault-no-answer"});
    const std::string jwt = token();
    EXPECT_EQ(rpc("twoway", jwt, {{"method", "getStatus"}, {"timeout", 300}}).status, 504);
    EXPECT_EQ(rpc("oneway", jwt, {{"method", "scriptStop"}, {"timeout", 300}}).status, 504);
}

TEST(ThingsBoardCommandLine, NeedsUserPasswordAndDevice) {
    // In order: no device, no password, an address without a port, a user without --thingsboard, a
    // certificate without a key, a key without a certificate, and both TLS files without
    // --thingsboard. The rows without --thingsboard pass --http, so the simulator has something to
    // serve and the stray options are the only error.
    const QStringList cases[] = {
        {"--password", "x", "--thingsboard", "127.0.0.1:0", "--tb-user", "u", "--tb-password", "p"},
        {"--password", "x", "--thingsboard", "127.0.0.1:0", "--tb-user", "u", "--tb-device", "d"},
        {"--password", "x", "--thingsboard", "127.0.0.1", "--tb-user", "u", "--tb-password", "p",
         "--tb-device", "d"},
        {"--http", "127.0.0.1:0", "--password", "x", "--tb-user", "u"},
        {"--password", "x", "--thingsboard", "127.0.0.1:0", "--tb-user", "u", "--tb-password", "p",
         "--tb-device", "d", "--tb-tls-cert", "server.pem"},
        {"--password", "x", "--thingsboard", "127.0.0.1:0", "--tb-user", "u", "--tb-password", "p",
         "--tb-device", "d", "--tb-tls-key", "server.key"},
        {"--http", "127.0.0.1:0", "--password", "x", "--tb-tls-cert", "server.pem", "--tb-tls-key",
         "server.key"},
    };
    for (const QStringList& args : cases) {
        QByteArray out, err;
        // Exit code 2 stands for a wrong command line; files that cannot be used give 1, as the
        // next test checks.
        EXPECT_EQ(SimProcess::runToEnd(args, &out, &err), 2) << args.join(' ').toStdString();
    }
}

// Certificate and key are read at start: files that cannot serve TLS stop the simulator.
TEST(ThingsBoardCommandLine, RefusesTlsFilesItCannotUse) {
    test_support::TestCertificates certificates;
    ASSERT_TRUE(certificates.issue("loopback", "IP:127.0.0.1"))
        << certificates.error().toStdString();
    const QString cert = certificates.certFile("loopback");
    const QString key = certificates.keyFile("loopback");
    // Adding a suffix to a real path gives a file that does not exist in the same directory.
    const QString missing = cert + ".missing";
    struct Case {
        QString cert, key;
        QString error;
    };
    // Besides missing files, the rows swap the two: a key file given as certificate and a
    // certificate given as key. Both can be read but hold the wrong kind of PEM block. Each error
    // must name the offending path.
    const Case cases[] = {
        {missing, key, "no PEM certificate in " + missing},
        {key, key, "no PEM certificate in " + key},
        {cert, missing, "cannot read " + missing},
        {cert, cert, "no unencrypted PEM private key in " + cert},
    };
    for (const Case& c : cases) {
        QByteArray out, err;
        EXPECT_EQ(SimProcess::runToEnd({"--password", "x", "--thingsboard", "127.0.0.1:0",
                                        "--tb-user", "u", "--tb-password", "p", "--tb-device", "d",
                                        "--tb-tls-cert", c.cert, "--tb-tls-key", c.key},
                                       &out, &err),
                  1);
        // Empty standard output shows that no listening line was printed before the files were
        // refused.
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
        EXPECT_TRUE(err.startsWith("nodeq-sim: ")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.error.toUtf8())) << err.toStdString();
    }
}

} // namespace
