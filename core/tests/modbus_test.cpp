#include "async/deadline.h"
#include "bridge/event_hub.h"
#include "modbus/modbus_link.h"
#include "ota/legacy_update.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QModbusTcpServer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace ostrel;
using test::invokeNow;

namespace {

TEST(ModbusAddress, OnlyLiteralAddressesWithoutPort) {
    struct Case {
        const char* host;
        bool ok;
    };
    for (const Case& c : {Case{"192.168.1.10", true}, Case{"0.0.0.0", true}, Case{"[::1]", true},
                          Case{"nodeq.local", false}, Case{"192.168.1.10:502", false},
                          Case{"::1", false}, Case{"01.2.3.4", false}, Case{"256.1.1.1", false},
                          Case{"1.2.3", false}, Case{"", false}}) {
        auto parsed = modbusAddress(c.host);
        EXPECT_EQ(std::holds_alternative<QHostAddress>(parsed), c.ok) << c.host;
        // On refusal the variant holds the message, so std::get<std::string> is valid only for the
        // cases marked false.
        if (!c.ok) {
            EXPECT_EQ(std::get<std::string>(parsed), "invalid socket address syntax");
        }
    }
}

TEST(LegacyUpdate, RegisterSetByVersion) {
    struct Case {
        int version;
        std::optional<std::array<int, 4>> set;
    };
    // The versions sit on the edges of the ranges: 3301 has no set, 3302 has its own, 3303 to 3399
    // share one, 3400 stands alone, 3401 to 4200 share one, and 4201 starts the last. Moving an
    // edge by one breaks a row here.
    const std::vector<Case> cases = {
        {3301, std::nullopt},         {3302, {{28, 78, 83, 4586}}}, {3303, {{30, 80, 85, 5586}}},
        {3399, {{30, 80, 85, 5586}}}, {3400, {{30, 80, 81, 5647}}}, {3401, {{30, 80, 82, 5647}}},
        {4200, {{30, 80, 82, 5647}}}, {4201, {{30, 80, 83, 5647}}}, {5000, {{30, 80, 83, 5647}}},
    };
    for (const Case& c : cases) {
        auto r = legacyRegistersFor(c.version);
        // Stops the test on a mismatch, because the comparison below dereferences c.set whenever r
        // has a value.
        ASSERT_EQ(r.has_value(), c.set.has_value()) << c.version;
        if (r) {
            EXPECT_EQ((std::array<int, 4>{r->otaData, r->otaControl, r->protection, r->scriptRun}),
                      *c.set)
                << c.version;
        }
    }
}

TEST(LegacyUpdate, UrlPacking) {
    // Two characters go into a register, the first in the low byte: 'h' (0x68) and 't' (0x74) give
    // 0x7468. Ten characters fill five registers, so a sixth holding zero ends the text.
    EXPECT_EQ(packUrl("http://a/b"),
              (std::vector<std::uint16_t>{0x7468, 0x7074, 0x2F3A, 0x612F, 0x622F, 0}));
    auto eleven = packUrl("http://a/bc");
    ASSERT_EQ(eleven.size(), 6u);
    // With eleven characters the last one sits alone in the low byte, and the zero high byte of
    // the same register ends the text. No extra register is needed, so the size stays six.
    EXPECT_EQ(eleven[5], 'c');
    EXPECT_EQ(packUrl(std::string(99, 'x')).size(), 50u);
    // Longer text is cut to 99 characters: 50 registers are 100 bytes, and the last byte remains
    // zero as the terminator.
    EXPECT_EQ(packUrl(std::string(300, 'x')).size(), 50u);
    EXPECT_EQ(packUrl(std::string(300, 'x'))[49], 'x'); // byte 98 low, no room for more
    // An empty URL still yields one register, the one for the terminator.
    EXPECT_EQ(packUrl("").size(), 1u);
}

// A Modbus TCP device on 127.0.0.x:502 (tests run as root), unit 255.
class FakeModbusDevice {
public:
    explicit FakeModbusDevice(const char* address) {
        QModbusDataUnitMap map;
        // Holding registers 0 to 5999 and input registers 0 to 199 exist. An access beyond them
        // gets a Modbus exception, which the read at 65000 relies on.
        map.insert(QModbusDataUnit::HoldingRegisters, {QModbusDataUnit::HoldingRegisters, 0, 6000});
        map.insert(QModbusDataUnit::InputRegisters, {QModbusDataUnit::InputRegisters, 0, 200});
        server.setMap(map);
        server.setServerAddress(255);
        server.setConnectionParameter(QModbusDevice::NetworkAddressParameter, QString(address));
        server.setConnectionParameter(QModbusDevice::NetworkPortParameter, 502);
        // The signal gives just the table, first address and count, so the values are read back
        // from the server. A write of several registers becomes one entry per register, in address
        // order, which lets tests compare single values.
        QObject::connect(&server, &QModbusServer::dataWritten,
                         [this](QModbusDataUnit::RegisterType type, int start, int size) {
                             if (type != QModbusDataUnit::HoldingRegisters)
                                 return;
                             for (int i = 0; i < size; ++i) {
                                 quint16 v = 0;
                                 server.data(QModbusDataUnit::HoldingRegisters, quint16(start + i),
                                             &v);
                                 writes.emplace_back(start + i, v);
                             }
                         });
        // A fatal ASSERT cannot be used in a constructor, so a failed bind is recorded as a
        // failure and the test goes on.
        EXPECT_TRUE(server.connectDevice()) << server.errorString().toStdString();
    }
    // Set-up values are not writes of the client's.
    void setInput(int address, quint16 value) {
        server.setData(QModbusDataUnit::InputRegisters, quint16(address), value);
        writes.clear();
    }
    void setHolding(int address, quint16 value) {
        // setData raises the same dataWritten signal as a client's write, so the log is cleared
        // straight after. This also drops earlier entries: finish the set-up before invoking a
        // command whose writes are checked.
        server.setData(QModbusDataUnit::HoldingRegisters, quint16(address), value);
        writes.clear();
    }
    QModbusTcpServer server;
    // Address and value of holding-register writes, in order of arrival.
    std::vector<std::pair<int, quint16>> writes;
};

TEST(ModbusRegisters, ReadAndWriteThroughTheDevice) {
    FakeModbusDevice device("127.0.0.2");
    device.setHolding(4000, 17);
    // The largest 16-bit value shows that registers come back unsigned: 65535, not -1.
    device.setHolding(4001, 65535);
    device.setInput(8, 5000);
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_read_holding_regs",
                          {{"host", "127.0.0.2"}, {"start", 4000}, {"count", 2}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json::parse("[17,65535]"));
    o = invokeNow(core->registry(), "rtu_read_input_regs",
                  {{"host", "127.0.0.2"}, {"start", 8}, {"count", 1}});
    EXPECT_EQ(o.result, Json::parse("[5000]"));
    o = invokeNow(core->registry(), "rtu_write_holding_regs",
                  {{"host", "127.0.0.2"}, {"start", 100}, {"values", {1, 2, 65535}}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    EXPECT_EQ(device.writes,
              (std::vector<std::pair<int, quint16>>{{100, 1}, {101, 2}, {102, 65535}}));
    // Outside the device's map: the device answers with an exception.
    o = invokeNow(core->registry(), "rtu_read_holding_regs",
                  {{"host", "127.0.0.2"}, {"start", 65000}, {"count", 2}});
    EXPECT_EQ(o.error, "Modbus exception: Illegal data address");
    // A host name is refused before any connection.
    o = invokeNow(core->registry(), "rtu_read_input_regs",
                  {{"host", "localhost"}, {"start", 0}, {"count", 1}});
    EXPECT_EQ(o.error, "invalid socket address syntax");
}

TEST(ModbusRegisters, RefusedConnectionGivesTheSystemText) {
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_read_holding_regs",
                          {{"host", "127.0.0.3"}, {"start", 0}, {"count", 1}});
    // Nothing listens on this address. The wording belongs to the system, so the check looks for
    // one word and ignores case.
    EXPECT_FALSE(o.ok);
    EXPECT_NE(QString::fromStdString(o.error).toLower().indexOf("refused"), -1) << o.error;
}

// Real limits: a device that accepts the connection and never answers.
TEST(ModbusRegisters, SilentDeviceTimesOutAtFiveSeconds) {
    // The system completes the TCP handshake for a listening socket even though no code here reads
    // from it. The connection therefore succeeds and the wait for an answer is what runs out.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress("127.0.0.4"), 502));
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "rtu_read_input_regs",
                          {{"host", "127.0.0.4"}, {"start", 0}, {"count", 1}});
    EXPECT_EQ(o.error, "Timeout Modbus TCP (5 s)");
    EXPECT_GE(clock.elapsed(), 5000);
    clock.restart();
    // The version check meets the same silence and the same five seconds but reports its own text,
    // so both messages are pinned.
    o = invokeNow(core->registry(), "rtu_check_legacy_version", {{"host", "127.0.0.4"}});
    EXPECT_EQ(o.error, "No hubo respuesta del dispositivo por Modbus");
    EXPECT_GE(clock.elapsed(), 5000);
}

TEST(LegacyUpdate, VersionCheckReadsInputRegisterEight) {
    FakeModbusDevice device("127.0.0.5");
    device.setInput(device::IR_FIRMWARE_VERSION, 4300);
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_check_legacy_version", {{"host", "127.0.0.5"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, 4300);
}

TEST(LegacyUpdate, TooOldFirmwareIsRefusedAndNothingWritten) {
    FakeModbusDevice device("127.0.0.6");
    // One below the lowest supported version, 3302. Setting an input register leaves the write log
    // empty, so an entry found at the end could come only from the command.
    device.setInput(device::IR_FIRMWARE_VERSION, 3301);
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_ota_legacy",
                          {{"host", "127.0.0.6"}, {"fileBytes", {1, 2, 3}}});
    EXPECT_EQ(
        o.error,
        "Versión de firmware 3301 no soportada. Versión mínima para actualizar desde aquí: 3302.");
    EXPECT_TRUE(device.writes.empty());
}

// The device is told in the documented order, then downloads the image from the URL it
// was given.
TEST(LegacyUpdate, WritesInOrderThenServesTheImage) {
    FakeModbusDevice device("127.0.0.7");
    // Version 3400 selects URL registers from 30, control at 80, protection at 81 and script run
    // at 5647. The addresses used below follow from this choice.
    device.setInput(device::IR_FIRMWARE_VERSION, 3400);
    device.setHolding(5647, 1); // the script runs (the fake reports changed values only)
    QByteArray image(10000, 'f');
    QNetworkAccessManager downloader;
    QByteArray downloaded;
    QObject::connect(&device.server, &QModbusServer::dataWritten,
                     [&](QModbusDataUnit::RegisterType, int start, int) {
                         // The URL block starts at 30 and ends before 80, so a write starting at
                         // 80 is the control register. By then the URL must already be in place.
                         if (start != 80)
                             return;
                         // OTA control written: read the URL back from the registers.
                         QByteArray url;
                         // Undoes the packing: registers 30 to 79 give 100 bytes, low byte first.
                         for (int r = 30; r < 80; ++r) {
                             quint16 v = 0;
                             device.server.data(QModbusDataUnit::HoldingRegisters, quint16(r), &v);
                             url.append(char(v & 0xFF)).append(char(v >> 8));
                         }
                         // Cuts at the first zero byte, since registers after the terminator are
                         // not part of the URL.
                         url = url.left(url.indexOf('\0'));
                         QNetworkReply* reply =
                             downloader.get(QNetworkRequest(QUrl(QString::fromUtf8(url))));
                         // The lambda runs after this handler has returned, so it copies the reply
                         // pointer. deleteLater is used because the reply is still emitting its
                         // signal.
                         QObject::connect(reply, &QNetworkReply::finished, [reply, &downloaded] {
                             downloaded = reply->readAll();
                             reply->deleteLater();
                         });
                     });
    auto core = test::makeCore();
    std::vector<Json> events;
    QObject::connect(&core->events(), &EventHub::eventEmitted,
                     [&events](const QString&, const QString& payload) {
                         events.push_back(Json::parse(payload.toStdString()));
                     });
    Json bytes = Json::array();
    for (char c : image)
        bytes.push_back(std::uint8_t(c));
    Outcome o = invokeNow(core->registry(), "rtu_ota_legacy",
                          {{"host", "127.0.0.7"}, {"fileBytes", bytes}});
    ASSERT_TRUE(o.ok) << o.error;
    // The command may finish before the downloader has reported its end. The wait keeps the event
    // loop turning for up to 100 × 20 ms, about two seconds, and stops once data has arrived.
    for (int i = 0; i < 100 && downloaded.isEmpty(); ++i)
        QCoro::waitFor(sleepFor(20));
    EXPECT_EQ(downloaded, image);
    // Guards the indexing below: unprotect, stop the script, URL, then control makes at least four
    // entries.
    ASSERT_GE(device.writes.size(), 4u);
    EXPECT_EQ(device.writes.front(),
              std::make_pair(81, quint16(device::MODBUS_CONFIG_UNPROTECTED_CONSTANT)));
    // This write is visible because the register was set to 1 beforehand; writing 0 over 0 would
    // not be reported.
    EXPECT_EQ(device.writes[1], std::make_pair(5647, quint16(0)));
    EXPECT_EQ(device.writes[2].first, 30);
    EXPECT_EQ(device.writes.back(), std::make_pair(80, quint16(101)));
    // Exactly three events are expected, and the last must show sent equal to total, here 10000
    // bytes.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.back(), (Json{{"sent", 10000}, {"total", 10000}}));
}

// An outside Modbus TCP server (pymodbus) playing an old device: its lines say what it was
// written and whether it downloaded the image.
class PymodbusDevice {
public:
    static bool available() {
        return QProcess::execute(
                   QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral("-c"), QStringLiteral("import pymodbus.server")}) == 0;
    }
    PymodbusDevice(const QString& host, int version) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(OSTREL_PYMODBUS_DEVICE), host, QStringLiteral("502"),
                       QString::number(version)});
        listening = !waitForLine("listening", 15000).isEmpty();
    }
    ~PymodbusDevice() {
        process.kill();
        process.waitForFinished(5000);
    }
    // Waits (serving the event loop) for a line starting with `prefix`; the line, or empty.
    QByteArray waitForLine(const QByteArray& prefix, int timeoutMs = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            output += process.readAllStandardOutput();
            for (const QByteArray& line : output.split('\n')) {
                if (line.startsWith(prefix))
                    return line;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            process.waitForReadyRead(20);
        }
        return {};
    }
    QProcess process;
    QByteArray output;
    bool listening = false;
};

// Modbus TCP to an IPv6 device: "[::1]" is refused at once when nothing listens (not after
// the time limit), and the version check and the legacy update reach a pymodbus server on
// [::1]:502 as they reach an IPv4 device.
TEST(ModbusOverIpv6, VersionCheckAndLegacyUpdateReachAPymodbusServer) {
    if (!PymodbusDevice::available())
        GTEST_SKIP() << "python3-pymodbus is not installed (scripts/install-deps.sh installs it)";
    auto core = test::makeCore();
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "rtu_check_legacy_version", {{"host", "[::1]"}});
    EXPECT_FALSE(o.ok);
    EXPECT_NE(QString::fromStdString(o.error).toLower().indexOf("refused"), -1) << o.error;
    EXPECT_LT(clock.elapsed(), 2000);

    PymodbusDevice device(QStringLiteral("::1"), 3400);
    ASSERT_TRUE(device.listening) << device.output.toStdString();
    o = invokeNow(core->registry(), "rtu_check_legacy_version", {{"host", "[::1]"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, 3400);
    o = invokeNow(core->registry(), "rtu_read_input_regs",
                  {{"host", "[::1]"}, {"start", 8}, {"count", 1}});
    EXPECT_EQ(o.result, Json::parse("[3400]")) << o.error;

    Json bytes = Json::array();
    for (int i = 0; i < 10000; ++i)
        bytes.push_back(i % 251);
    o = invokeNow(core->registry(), "rtu_ota_legacy", {{"host", "[::1]"}, {"fileBytes", bytes}});
    ASSERT_TRUE(o.ok) << o.error << "\n" << device.output.toStdString();
    EXPECT_EQ(device.waitForLine("downloaded"), "downloaded 10000") << device.output.toStdString();
    // The documented order: unprotect, stop the script, the URL, then the start.
    const QByteArray written = device.output;
    EXPECT_LT(written.indexOf("write 81 "), written.indexOf("write 5647 0"));
    EXPECT_LT(written.indexOf("write 5647 0"), written.indexOf("write 30 "));
    EXPECT_LT(written.indexOf("write 30 "), written.indexOf("write 80 101"));
}

} // namespace
