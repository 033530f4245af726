// The configurator's ThingsBoard commands against the simulator's ThingsBoard facade.
#include "batch_session.h"
#include "support/sim_process.h"
#include "test_certificates.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::SimProcess;
using test_support::TestCertificates;

namespace {

// The only device the facade is started with, and the default target of twoWay(); another id gets
// a 404.
constexpr char kDevice[] = "9e0c2f30-1a2b-11ef-8d4e-7f6a5b4c3d2e";

// Each test calls start() first, because it fills the address and token that twoWay() sends with
// every request. Tests may overwrite either member to change later calls.
class TbIntegration : public ::testing::Test {
protected:
    void start(const QStringList& extra = {}) {
        // Port 0 lets the system pick a free port, so the real one has to be read from the line
        // the simulator prints.
        sim = std::make_unique<SimProcess>(QStringList{"--thingsboard", "127.0.0.1:0", "--tb-user",
                                                       "tenant@example.test", "--tb-password",
                                                       "tb-secret-5", "--tb-device", kDevice} +
                                               extra,
                                           true, /*http=*/false);
        const QString line = sim->waitForLine("^nodeq-sim: ThingsBoard API on ");
        const auto m = QRegularExpression(R"(on (127\.0\.0\.1:\d+) for)").match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString() << sim->standardError().toStdString();
        server = "http://" + m.captured(1).toStdString();
        const CommandResult login = app.call(
            "tb_login",
            {{"server", server}, {"username", "tenant@example.test"}, {"password", "tb-secret-5"}});
        ASSERT_TRUE(login.ok) << login;
        // The login result is the bare token as a JSON string, not an object around it.
        jwt = login.result.get<std::string>();
    }
    CommandResult twoWay(const std::string& method, const Json& params,
                         std::optional<int> timeoutMs = std::nullopt,
                         const std::string& device = kDevice) {
        Json args = {{"server", server},
                     {"deviceId", device},
                     {"jwt", jwt},
                     {"method", method},
                     {"params", params}};
        // Without a value the key is left out altogether rather than sent as null, so the request
        // carries no timeout of its own.
        if (timeoutMs)
            args["timeoutMs"] = *timeoutMs;
        return app.call("tb_rpc_twoway", args);
    }

    std::unique_ptr<SimProcess> sim;
    BatchSession app;
    std::string server;
    std::string jwt;
};

TEST_F(TbIntegration, LoginAndRpcBothWays) {
    start();
    const CommandResult refused =
        app.call("tb_login",
                 {{"server", server}, {"username", "tenant@example.test"}, {"password", "guess"}});
    ASSERT_FALSE(refused.ok);
    // rfind(prefix, 0) can match only at position 0, which makes this a starts-with check; the
    // text after the prefix comes next.
    EXPECT_EQ(refused.error.rfind("Login ThingsBoard falló (401 Unauthorized): ", 0), 0u)
        << refused.error;
    EXPECT_NE(refused.error.find("Invalid username or password"), std::string::npos);

    const CommandResult status = twoWay("getStatus", nullptr);
    ASSERT_TRUE(status.ok) << status;
    EXPECT_EQ(status.result["version"], 5000);
    const CommandResult script = twoWay("getConfig", "script", 30000);
    ASSERT_TRUE(script.ok) << script;
    EXPECT_TRUE(script.result.contains("run")) << script.result.dump();

    const CommandResult oneWay =
        app.call("tb_rpc_oneway", {{"server", server},
                                   {"deviceId", kDevice},
                                   {"jwt", jwt},
                                   {"method", "setDout"},
                                   {"params", {{"number", 1}, {"state", 1}}}});
    ASSERT_TRUE(oneWay.ok) << oneWay;
    EXPECT_TRUE(oneWay.result.is_null());
    // A one-way call returns null, so its effect is read back with a second request: output number
    // 1 shows up at index 1 of the array.
    EXPECT_EQ(twoWay("getIoStatus", nullptr).result["dout"][1], 1);
}

TEST_F(TbIntegration, ServerErrorsReachTheCaller) {
    start();
    const CommandResult unknown = twoWay("getStatus", nullptr, std::nullopt, "no-such-device");
    ASSERT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error.rfind("TB RPC error 404 Not Found: ", 0), 0u) << unknown.error;
    // Replaces the fixture's token, which twoWay() reads at each call. The device is the valid
    // default again, so the 401 can only be about the token, as the 404 above was only about the
    // device.
    jwt = "not.a.token";
    const CommandResult unauthorized = twoWay("getStatus", nullptr);
    ASSERT_FALSE(unauthorized.ok);
    EXPECT_EQ(unauthorized.error.rfind("TB RPC error 401 Unauthorized: ", 0), 0u)
        << unauthorized.error;
}

TEST_F(TbIntegration, ADeviceTooSlowForTheTimeoutGives504) {
    start({"--tb-delay-ms", "2500", "--fault-method", "getStatus"});
    QElapsedTimer clock;
    clock.start();
    const CommandResult late = twoWay("getStatus", nullptr, 800);
    ASSERT_FALSE(late.ok);
    EXPECT_EQ(late.error.rfind("TB RPC error 504 Gateway Timeout: ", 0), 0u) << late.error;
    // The bound lies under the simulator's 2500 ms delay, so the 504 must have come from the 800
    // ms timeout and not after the late answer. With 5000 ms the same method outlasts the delay
    // and succeeds.
    EXPECT_LT(clock.elapsed(), 2400);
    const CommandResult patient = twoWay("getStatus", nullptr, 5000);
    EXPECT_EQ(patient.result["version"], 5000) << patient;
}

// The facade over HTTPS with a throwaway CA, which the configurator trusts only when told to
// (OSTREL_TEST_EXTRA_CA); the server's name is checked as well.
class TbHttpsIntegration : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no facade is started
    // without its certificates.
    void SetUp() override {
        ASSERT_TRUE(certificates.issueServers()) << certificates.error().toStdString();
    }
    // Starts the facade with certificate `name`; its https:// address, empty on failure.
    std::string startWith(const QString& name) {
        // The new process is running before the assignment destroys the previous one; with port 0
        // the two cannot collide when a test calls this in a loop.
        sim = std::make_unique<SimProcess>(
            QStringList{"--thingsboard", "127.0.0.1:0", "--tb-user", "tenant@example.test",
                        "--tb-password", "tb-secret-5", "--tb-device", kDevice, "--tb-tls-cert",
                        certificates.certFile(name), "--tb-tls-key", certificates.keyFile(name)},
            true, /*http=*/false);
        const QString line = sim->waitForLine("^nodeq-sim: ThingsBoard API on ");
        // The pattern insists on "(HTTPS)" at the end of the line, so a facade serving plain HTTP
        // counts as a failure to start.
        const auto m =
            QRegularExpression(R"(on (127\.0\.0\.1:\d+) for device \S+ \(HTTPS\)$)").match(line);
        // ASSERT_ macros need a function returning void; this records the failure and lets the
        // caller stop on the empty string.
        if (!m.hasMatch()) {
            ADD_FAILURE() << line.toStdString() << sim->standardError().toStdString();
            return {};
        }
        return "https://" + m.captured(1).toStdString();
    }
    static Json credentials(const std::string& server) {
        return {
            {"server", server}, {"username", "tenant@example.test"}, {"password", "tb-secret-5"}};
    }
    QProcessEnvironment environment(bool trustTestCa) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Removed first, so a value inherited from the shell running the tests cannot make the
        // untrusting case trust a CA.
        env.remove("OSTREL_TEST_EXTRA_CA");
        if (trustTestCa)
            env.insert("OSTREL_TEST_EXTRA_CA", certificates.caFile());
        return env;
    }

    // Declared before the simulator, so the certificate and key files outlive the process that was
    // given their paths.
    TestCertificates certificates;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(TbHttpsIntegration, LoginAndRpcWithTheTestCaTrusted) {
    const std::string server = startWith("loopback");
    ASSERT_FALSE(server.empty());
    BatchSession app(environment(true));
    const CommandResult login = app.call("tb_login", credentials(server));
    ASSERT_TRUE(login.ok) << login;
    Json rpc = {{"server", server},
                {"deviceId", kDevice},
                {"jwt", login.result},
                {"method", "getStatus"},
                {"params", nullptr}};
    const CommandResult status = app.call("tb_rpc_twoway", rpc);
    ASSERT_TRUE(status.ok) << status;
    EXPECT_EQ(status.result["version"], 5000);
    // A copy, so the original request keeps its null params for the getIoStatus read-back below.
    Json dout = rpc;
    dout["method"] = "setDout";
    dout["params"] = {{"number", 2}, {"state", 1}};
    const CommandResult oneWay = app.call("tb_rpc_oneway", dout);
    ASSERT_TRUE(oneWay.ok) << oneWay;
    rpc["method"] = "getIoStatus";
    EXPECT_EQ(app.call("tb_rpc_twoway", rpc).result["dout"][2], 1);
}

TEST_F(TbHttpsIntegration, AnUntrustedCaOrAnotherHostsCertificateFails) {
    for (const test_support::TlsRefusal& c : test_support::kTlsRefusals) {
        const std::string server = startWith(c.certificate);
        ASSERT_FALSE(server.empty());
        BatchSession app(environment(c.trustTestCa));
        const CommandResult login = app.call("tb_login", credentials(server));
        // Checked apart from ok: a refused handshake must still come back as an answer with an
        // error, not as a session that gave none.
        ASSERT_TRUE(login.answered) << c.certificate;
        EXPECT_FALSE(login.ok);
        EXPECT_EQ(login.error,
                  "error sending request for url (" + server + "/api/auth/login): " + c.reason);
        // Only the untrusted case can recover by adding the CA; "elsewhere" would still fail on
        // its host name.
        if (!c.trustTestCa) {
            // A refused handshake leaves the facade serving.
            BatchSession trusting(environment(true));
            const CommandResult again = trusting.call("tb_login", credentials(server));
            EXPECT_TRUE(again.ok) << again;
        }
    }
}

} // namespace
