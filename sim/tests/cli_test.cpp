/*
 * Starts the simulator as a separate process and checks its exit codes and what it prints: 0 after
 * a requested stop, 2 for arguments it refuses, 1 when the address is taken. Tests that need a
 * running simulator hold a SimProcess and take the port from it; runs that should end by
 * themselves go through the static runToEnd, which returns the exit code and fills the two output
 * buffers.
 */
#include "support/http_client.h"
#include "support/sim_process.h"

#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

TEST(CommandLine, PrintsOneLineWithTheRealPortAndStopsCleanlyOnSigterm) {
    SimProcess sim;
    ASSERT_NE(sim.port(), 0) << "listen line: " << sim.listenLine().toStdString();
    Api api(sim.port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    ASSERT_EQ(api.get("/api/v1/status").value("ok", false), true);

    EXPECT_EQ(sim.stop(), 0);
    // Full equality, so one extra line on standard output fails the test. It is compared after
    // stop(), when nothing more can be written.
    EXPECT_EQ(sim.standardOutput(), sim.listenLine() + "\n");
    // Nothing of the password leaks to the simulator's own output.
    EXPECT_FALSE(sim.standardOutput().contains(kPassword));
    EXPECT_FALSE(sim.standardError().contains(kPassword));
    // The login has filled api.token, so this searches for a real session token.
    EXPECT_FALSE(sim.standardError().contains(QByteArray::fromStdString(api.token)));
}

TEST(CommandLine, RefusesWhatItCannotRun) {
    const QStringList cases[] = {
        {"--password", "x"},                              // no --http
        {"--http", "127.0.0.1", "--password", "x"},       // no port
        {"--http", "127.0.0.1:70000", "--password", "x"}, // port out of range
        {"--http", "not-an-address:0", "--password", "x"},
        {"--http", "127.0.0.1:0"}, // no password, no state file
        {"--http", "127.0.0.1:0", "--password", "x", "--wan", "satellite"},
        {"--http", "127.0.0.1:0", "--password", "x", "--tick-ms", "fast"},
        {"--http", "127.0.0.1:0", "--password", "x", "--delay-ms", "-5"},
        {"--http", "127.0.0.1:0", "--password", "x", "--no-such-option"},
    };
    // Later rows use port 0, which lets the system choose a free port, so a busy port cannot be
    // the reason for the refusal.
    for (const QStringList& args : cases) {
        QByteArray out, err;
        EXPECT_EQ(SimProcess::runToEnd(args, &out, &err), 2) << args.join(' ').toStdString();
        EXPECT_TRUE(out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(err.startsWith("nodeq-sim: ")) << err.toStdString();
    }
}

TEST(CommandLine, AnAddressInUseIsReported) {
    SimProcess first;
    // Without a real port here, the second process would be given port 0 and could simply start.
    ASSERT_NE(first.port(), 0);
    QByteArray out, err;
    const int code = SimProcess::runToEnd(
        {"--http", "127.0.0.1:" + QString::number(first.port()), "--password", "x"}, &out, &err);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.isEmpty());
    EXPECT_TRUE(err.contains("cannot listen")) << err.toStdString();
}

} // namespace
