/*
 * Tests serial_connect and serial_disconnect over a pair of pseudo-terminals joined by socat. The
 * command opens the near end, and a Modbus RTU server on the far end, where a test creates one,
 * answers the probe. Server and command share the thread, so the waiting command must keep the
 * event loop running for the server to reply. After success the core holds a link; after a failure
 * or a disconnect it holds none. The terminals must exist before the server is created on them.
 */
#include "modbus/modbus_link.h"
#include "serial_client/serial_state.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QModbusRtuSerialServer>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QVariant>
#include <gtest/gtest.h>

using namespace ostrel;
using test::invokeNow;

namespace {

// Two connected pseudo-terminals, like a USB serial adapter with a device on its far end.
class PtyPair {
public:
    PtyPair() {
        near = dir.filePath("near");
        far = dir.filePath("far");
        // Raw mode without echo passes the binary frames unchanged and does not send them back to
        // their writer.
        socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + near,
                                              QStringLiteral("pty,raw,echo=0,link=") + far});
        // socat creates the links some time after it starts. The wait ends as soon as both exist,
        // or after 200 * 10 ms = 2 s, and then a later open fails instead.
        for (int i = 0; i < 200 && !(QFileInfo::exists(near) && QFileInfo::exists(far)); ++i) {
            QThread::msleep(10);
        }
    }
    ~PtyPair() {
        // The process must have ended before its QProcess is destroyed and the directory with the
        // links is removed.
        socat.kill();
        socat.waitForFinished(3000);
    }
    // Declared first and so destroyed last, after the process that has its links in there.
    QTemporaryDir dir;
    QString near;
    QString far;
    QProcess socat;
};

// A NodeQ answering Modbus RTU on the far end.
class RtuDevice {
public:
    RtuDevice(const QString& port, int unit, bool withInputRegisters) {
        QModbusDataUnitMap map;
        // Ten registers from address 0, so 0 to 9.
        map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 10});
        // Without this table, reading input registers is answered with a Modbus exception, which
        // is how a test gets a device that is present but refuses the probe.
        if (withInputRegisters) {
            map.insert(QModbusDataUnit::InputRegisters, {QModbusDataUnit::InputRegisters, 0, 10});
        }
        server.setMap(map);
        server.setServerAddress(unit);
        server.setConnectionParameter(QModbusDevice::SerialPortNameParameter, port);
        server.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 9600);
        server.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
        EXPECT_TRUE(server.connectDevice()) << server.errorString().toStdString();
    }
    QModbusRtuSerialServer server;
};

Json connectArgs(const QString& port, int parity, int unit) {
    // The baud rate is fixed at the value RtuDevice uses; only port, parity and unit vary.
    return {
        {"port", port.toStdString()}, {"baudRate", 9600}, {"parity", parity}, {"slaveId", unit}};
}

TEST(Serial, ConnectsToADeviceThatAnswersTheProbe) {
    PtyPair pty;
    RtuDevice device(pty.far, 7, true);
    auto core = test::makeCore();
    // Parity 3 is no parity.
    Outcome o = invokeNow(core->registry(), "serial_connect", connectArgs(pty.near, 3, 7));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    EXPECT_TRUE(core->serial().link);
    o = invokeNow(core->registry(), "serial_disconnect", Json::object());
    EXPECT_TRUE(o.ok);
    EXPECT_FALSE(core->serial().link);
    // Disconnecting with nothing connected is still a success.
    EXPECT_TRUE(invokeNow(core->registry(), "serial_disconnect", Json::object()).ok);
}

TEST(Serial, ProbeAnsweredWithAnException) {
    PtyPair pty;
    RtuDevice device(pty.far, 1, false); // no input registers: exception 2
    auto core = test::makeCore();
    // The unit matches the device, so the failure comes from the missing registers and not from
    // silence.
    Outcome o = invokeNow(core->registry(), "serial_connect", connectArgs(pty.near, 0, 1));
    EXPECT_EQ(o.error, "El equipo respondió con un error Modbus: Illegal data address");
    EXPECT_FALSE(core->serial().link);
}

// Real limit: 3 s without an answer.
TEST(Serial, NoDeviceOnThePort) {
    PtyPair pty;
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    // The near end opens because socat holds it, but no server was created on the far end.
    Outcome o = invokeNow(core->registry(), "serial_connect", connectArgs(pty.near, 1, 1));
    EXPECT_EQ(o.error, "Timeout: el puerto abrió pero no hay un equipo NodeQ respondiendo");
    EXPECT_GE(clock.elapsed(), 3000);
    EXPECT_FALSE(core->serial().link); // nothing left open
}

TEST(Serial, NewConnectDropsTheOldPortEvenWhenItFails) {
    PtyPair pty;
    RtuDevice device(pty.far, 2, true);
    auto core = test::makeCore();
    // There has to be an open link first, or the check at the end would prove nothing.
    ASSERT_TRUE(invokeNow(core->registry(), "serial_connect", connectArgs(pty.near, 0, 2)).ok);
    Outcome o = invokeNow(core->registry(), "serial_connect",
                          connectArgs(QStringLiteral("/dev/ostrel-no-such-port"), 0, 2));
    // Only the start is compared, since the reason for the failure follows it.
    EXPECT_EQ(o.error.rfind("No se pudo abrir el puerto /dev/ostrel-no-such-port: ", 0), 0u)
        << o.error;
    EXPECT_FALSE(core->serial().link);
}

} // namespace
