// The configurator's serial_connect over a socat pty pair against the simulator's Modbus RTU.
#include "batch_session.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ostrel::integration;
using nodeq_sim::test::SimProcess;

namespace {

// Two linked ptys: the simulator on one end, the configurator on the other.
class PtyPair {
public:
    // start() returns before socat has created its links, so the constructor waits for both paths;
    // a test that opened one at once could find nothing there.
    PtyPair() {
        near = dir.filePath("near");
        far = dir.filePath("far");
        socat.start("socat", {"pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far});
        nodeq_sim::test::eventually(
            [&] { return QFileInfo::exists(near) && QFileInfo::exists(far); }, 3000, 10);
    }
    // The body runs before the members are destroyed, so socat has been killed and waited for
    // before QProcess's own destructor runs.
    ~PtyPair() {
        socat.kill();
        socat.waitForFinished(3000);
    }
    // Declared first and so destroyed last: the folder outlives the process whose links it holds.
    QTemporaryDir dir;
    QString near, far;
    QProcess socat;
};

// Waits for the simulator's own announcement, so no test connects before the far end is served.
// Tests declare the pair before this device, which therefore stops before its pty goes away.
std::unique_ptr<SimProcess> deviceOn(const PtyPair& pty, const QStringList& extra = {}) {
    auto sim = std::make_unique<SimProcess>(
        QStringList{"--serial", pty.far, "--serial-unit", "12"} + extra, true, /*http=*/false);
    EXPECT_FALSE(sim->waitForLine("^nodeq-sim: Modbus RTU on ").isEmpty())
        << sim->standardError().toStdString();
    return sim;
}

Json connectArgs(const PtyPair& pty, int unit, int parity = 0) {
    return {{"port", pty.near.toStdString()},
            {"baudRate", 9600},
            {"parity", parity},
            {"slaveId", unit}};
}

// The second connect also shows that the disconnect released the port.
TEST(SerialIntegration, ConnectsToTheSimulatedUnitAndDisconnects) {
    PtyPair pty;
    auto sim = deviceOn(pty);
    BatchSession app;
    const CommandResult connected = app.call("serial_connect", connectArgs(pty, 12));
    ASSERT_TRUE(connected.ok) << connected;
    EXPECT_TRUE(connected.result.is_null());
    EXPECT_TRUE(app.call("serial_disconnect", Json::object()).ok);
    // Parity 3 opens without parity, and works again.
    EXPECT_TRUE(app.call("serial_connect", connectArgs(pty, 12, 3)).ok);
}

// The port opens but unit 12 stays silent to a request for unit 13.
TEST(SerialIntegration, AnotherUnitIdFindsNoDevice) {
    PtyPair pty;
    auto sim = deviceOn(pty);
    BatchSession app;
    QElapsedTimer clock;
    clock.start();
    const CommandResult r = app.call("serial_connect", connectArgs(pty, 13));
    EXPECT_EQ(r.error, "Timeout: el puerto abrió pero no hay un equipo NodeQ respondiendo") << r;
    // The lower bound tells a real wait for an answer from an immediate failure to open.
    EXPECT_GE(clock.elapsed(), 2900);
}

// The unit matches here, so the probe gets a reply and the error must differ from the silent
// unit's timeout.
TEST(SerialIntegration, AProbeAnsweredWithAnExceptionIsReported) {
    PtyPair pty;
    auto sim = deviceOn(pty, {"--modbus-exception", "4:0:2"});
    BatchSession app;
    const CommandResult r = app.call("serial_connect", connectArgs(pty, 12));
    EXPECT_EQ(r.error, "El equipo respondió con un error Modbus: Illegal data address") << r;
}

} // namespace
