/*
 * Starts the simulator with one fault option at a time and checks what a client then receives,
 * from an error status to a broken or silent connection. Faults that would also hit the login are
 * limited to one path by faultySim, so a test logs in first and then requests that path. The
 * remaining tests start SimProcess directly, because their fault concerns the login, the reported
 * version or every request.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <chrono>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

// Each HTTP fault limited to /api/v1/status, so the session is opened normally first.
std::unique_ptr<SimProcess> faultySim(const QStringList& fault) {
    // The caller owns the process and has to keep it while its Api uses the port.
    return std::make_unique<SimProcess>(fault + QStringList{"--fault-path", "/api/v1/status"});
}

TEST(Faults, Http500CarriesAValidEnvelope) {
    auto sim = faultySim({"--fault-http500"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    const HttpReply reply = api.raw("GET", "/api/v1/status");
    // complete() is about the transfer, not the status: an error 500 still has to arrive as a
    // whole answer.
    ASSERT_TRUE(reply.complete());
    EXPECT_EQ(reply.status, 500);
    const Json envelope = reply.json();
    EXPECT_EQ(envelope.value("ok", true), false);
    EXPECT_NE(envelope.value("error", ""), "");
    // Other paths are not affected.
    EXPECT_EQ(api.get("/api/v1/io/status").value("ok", false), true);
}

TEST(Faults, NotEnvelopeAnswersAnHtmlPage) {
    auto sim = faultySim({"--fault-not-envelope"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    const HttpReply reply = api.raw("GET", "/api/v1/status");
    ASSERT_TRUE(reply.complete());
    // A discarded value is how the JSON library marks text that it could not parse.
    EXPECT_TRUE(reply.json().is_discarded());
    EXPECT_TRUE(reply.body.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(reply.head.toLower().contains("content-type: text/html"));
}

TEST(Faults, ResetMidBodyCutsTheBodyInHalfWithAReset) {
    auto sim = faultySim({"--fault-reset-mid-body"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    const HttpReply reply = api.raw("GET", "/api/v1/status");
    EXPECT_EQ(reply.end, HttpReply::End::Reset);
    EXPECT_EQ(reply.status, 200);
    // Without a positive length the next check could pass on an empty body. The division rounds
    // down: of 101 announced bytes, 50 must arrive.
    ASSERT_GT(reply.contentLength, 0);
    EXPECT_EQ(reply.body.size(), reply.contentLength / 2);
}

TEST(Faults, NoAnswerKeepsTheConnectionOpenAndSilent) {
    auto sim = faultySim({"--fault-no-answer"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // Uses the client directly to set a short limit of 800 ms, so the token header has to be added
    // by hand.
    const HttpReply reply = api.http().request(
        "GET", "/api/v1/status", {}, {"X-Token: " + QByteArray::fromStdString(api.token)}, 800);
    EXPECT_EQ(reply.end, HttpReply::End::TimedOut);
    EXPECT_TRUE(reply.head.isEmpty());
}

TEST(Faults, DelayHoldsTheAnswerBack) {
    auto sim = faultySim({"--delay-ms", "400"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // The clock starts after the login, so only the delayed request is measured. There is no upper
    // bound, since a busy machine may take longer.
    const auto begin = std::chrono::steady_clock::now();
    const Json status = api.get("/api/v1/status");
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(status.value("ok", false), true);
    EXPECT_GE(waited, std::chrono::milliseconds(400));
}

TEST(Faults, WithoutAPathEveryRequestIsAffectedTheLoginToo) {
    SimProcess sim({"--fault-http500"});
    const Json answer = Api(sim.port()).login(kPassword);
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_NE(answer.value("error", ""), "");
}

TEST(Faults, RejectLoginRefusesTheRightPassword) {
    SimProcess sim({"--fault-reject-login"});
    Api api(sim.port());
    const Json answer = api.login(kPassword);
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_EQ(answer.value("error", ""), "Contraseña incorrecta");
    // A refused login must not leave a token that later requests would send.
    EXPECT_TRUE(api.token.empty());
}

TEST(Faults, OldFirmwareReportsAnOlderVersion) {
    SimProcess sim({"--fault-old-firmware"});
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    const int version = api.get("/api/v1/status")["data"]["version"];
    EXPECT_LT(version, device::FIRMWARE_VERSION);
    // Rules out 0, which would also count as older in the check above.
    EXPECT_GT(version, 0);
}

} // namespace
