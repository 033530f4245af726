// The Modbus front ends: TCP on 127.0.1.x port 502 (the tests run as root) and RTU on a pty
// pair, with raw frames so that every byte of the answers is checked.
#include "support/http_client.h"
#include "support/image_server.h"
#include "support/modbus_probe.h"
#include "support/sim_process.h"
#include "support/wait.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <device/device_constants.h>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;

namespace {

// Each test its own address, so that simulators never meet on port 502.
std::unique_ptr<SimProcess> startSim(const QString& address, const QStringList& extra = {}) {
    // Returns once the simulator has reported its Modbus address, so a caller can connect at once.
    // The check is an EXPECT because ASSERT cannot be used in a function that returns a value; on
    // a mismatch it prints what the process wrote to standard error.
    auto sim = std::make_unique<SimProcess>(QStringList{"--modbus", address} + extra);
    const QString line = sim->waitForLine("^nodeq-sim: Modbus TCP on ");
    EXPECT_EQ(line, "nodeq-sim: Modbus TCP on " + address + ":502 (unit 255)")
        << sim->standardError().toStdString();
    return sim;
}

TEST(ModbusTcp, InputRegistersFollowTheDevice) {
    // Slow ticks: nothing changes between the two reads of the battery.
    auto sim = startSim("127.0.1.1", {"--firmware-version", "4321", "--model", "6", "--ext0",
                                      "5", "--ext1", "15", "--tick-ms", "3600000"});
    ModbusTcpProbe modbus("127.0.1.1");
    ASSERT_TRUE(modbus.connected());
    // One request covers six registers in a row, so the offsets in `regs` count from the firmware
    // version: 0 is the version, 1 the battery, and 3 to 5 the hardware. Offset 2 is not checked.
    const ModbusReply info = modbus.send(readRegistersPdu(4, device::IR_FIRMWARE_VERSION, 6));
    ASSERT_TRUE(info.answered);
    const auto regs = info.registers();
    ASSERT_EQ(regs.size(), 6u);
    EXPECT_EQ(regs[0], 4321);
    EXPECT_EQ(regs[3], 6);  // model
    EXPECT_EQ(regs[4], 5);  // expansion 1
    EXPECT_EQ(regs[5], 15); // expansion 2
    // The battery is the one the HTTP API reports.
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    EXPECT_EQ(regs[1], api.get("/api/v1/status")["data"]["battery"]["percentage"]);
    // The whole input area can be read, one register past it cannot.
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 0, 125)).registers().size(), 125u);
    // A Modbus read is limited to 125 registers, so the area is read in two parts: 0 to 124 and
    // 125 to 163. One register more would reach 164, which is answered with exception 2, illegal
    // address.
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 125, 39)).registers().size(), 39u);
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 125, 40)).exceptionCode(), 2);
}

TEST(ModbusTcp, TextRegistersHoldTheModemIdentityLowByteFirst) {
    auto sim = startSim("127.0.1.13", {"--tick-ms", "20"});
    ModbusTcpProbe modbus("127.0.1.13");
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // Once the modem has been detected.
    std::string imei;
    // The modem identity is empty at first and is filled in while the simulator runs, so the
    // registers are read only after the HTTP API shows an IMEI.
    ASSERT_TRUE(eventually([&] {
        imei = api.get("/api/v1/status")["data"]["info_modem"].value("imei", std::string());
        return !imei.empty();
    }));
    const auto regs = modbus.send(readRegistersPdu(4, device::IR_MODEM_IMEI, 8)).registers();
    QByteArray text;
    // A register holds two characters, the first in its low byte: "12" is stored as 0x3231. Bytes
    // inside a register still travel high byte first on the wire, as usual in Modbus.
    for (std::uint16_t r : regs)
        text.append(char(r & 0xFF)).append(char(r >> 8));
    // Eight registers give 16 bytes, so a shorter IMEI must be followed by zero bytes, not by
    // spaces or leftovers.
    EXPECT_EQ(text, QByteArray::fromStdString(imei).leftJustified(16, '\0'));
    EXPECT_EQ(modbus.send(readRegistersPdu(4, device::IR_WAN_MODULE_TYPE, 1)).registers(),
              std::vector<std::uint16_t>{device::MODEM_DEVICE_BG95_M3});
}

TEST(ModbusTcp, RefusesMalformedAndUnknownRequests) {
    auto sim = startSim("127.0.1.2");
    ModbusTcpProbe modbus("127.0.1.2");
    // `exception` is the standard Modbus code: 1 illegal function, 2 illegal address, 3 illegal
    // value, 4 device failure, 11 no response from the target behind a gateway.
    struct Case {
        const char* what;
        QByteArray pdu;
        int unit;
        int exception;
    };
    // Where a case is refused decides its code. A wrong count or byte count is a 3 (three data
    // bytes are announced where two registers need four). A range with one unmapped register fails
    // as a whole with 2. Coil 13 is a valid address that the hardware cannot drive, hence 4.
    const Case cases[] = {
        {"unknown function", QByteArray::fromHex("2b0e0100"), 255, 1},
        {"count 0", readRegistersPdu(4, 0, 0), 255, 3},
        {"count 126", readRegistersPdu(3, 1000, 126), 255, 3},
        {"unmapped holding register", readRegistersPdu(3, 900, 1), 255, 2},
        {"range running into unmapped", readRegistersPdu(3, 80, 10), 255, 2},
        {"configuration register", readRegistersPdu(3, device::HR_SLAVE_ID, 1), 255, 2},
        {"pulse counters are read only", writeRegisterPdu(device::HR_PULSE_COUNT, 1), 255, 2},
        {"another unit", readRegistersPdu(4, 8, 1), 7, 11},
        {"byte count that does not match",
         QByteArray::fromHex("1003e8000203000100"), 255, 3},
        {"coil value other than on or off", QByteArray::fromHex("0500011234"),
         255, 3},
        {"log erase with a wrong value", writeRegisterPdu(device::HR_LOG_CLEAR, 1), 255, 3},
        {"output that this hardware lacks", writeCoilPdu(13, true), 255, 4},
    };
    for (const Case& c : cases) {
        // The requests share one connection, so a refusal must leave it open and in step for the
        // next case.
        const ModbusReply r = modbus.send(c.pdu, c.unit);
        ASSERT_TRUE(r.answered) << c.what;
        EXPECT_EQ(r.exceptionCode(), c.exception) << c.what << ": " << r.pdu.toHex().toStdString();
        // An exception repeats the function code with the top bit set: 0x04 comes back as 0x84,
        // and the unknown 0x2B as 0xAB.
        EXPECT_EQ(quint8(r.pdu[0]), quint8(c.pdu[0]) | 0x80) << c.what;
    }
}

TEST(ModbusTcp, HoldingRegistersReachTheDeviceModel) {
    auto sim = startSim("127.0.1.3");
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    ModbusTcpProbe modbus("127.0.1.3");

    // Script variables: written over Modbus, read over HTTP and back over Modbus.
    ASSERT_EQ(modbus.send(writeRegistersPdu(device::HR_VARIABLES + 4, {1234, 0xBEEF})).pdu,
              QByteArray::fromHex("1003ec0002"));
    const Json vars = api.post(
        "/api/v1/debug/variables",
        {{"vars",
          {{{"address", 4}, {"varType", device::TYPE_UINT}, {"system", false}},
           {{"address", 5}, {"varType", device::TYPE_UINT}, {"system", false}}}}});
    // Variable address 4 is the register at offset 4. 0xBEEF has its top bit set and must read as
    // 48879, not as a negative number.
    EXPECT_EQ(vars["data"], (Json{1234, 0xBEEF})) << vars.dump();
    EXPECT_EQ(modbus.send(readRegistersPdu(3, device::HR_VARIABLES + 4, 2)).registers(),
              (std::vector<std::uint16_t>{1234, 0xBEEF}));

    // An output set by a coil write shows in the I/O status, and in the coils.
    ASSERT_EQ(modbus.send(writeCoilPdu(1, true)).pdu, writeCoilPdu(1, true));
    EXPECT_EQ(api.get("/api/v1/io/status")["data"]["dout"][1], 1);
    // readRegistersPdu also works for function 1, as a coil read has the same start and count
    // fields. The 14 coils fill two bytes, lowest coil in the lowest bit, so coil 1 alone gives 02
    // 00.
    const ModbusReply coils = modbus.send(readRegistersPdu(1, 0, 14));
    EXPECT_EQ(coils.pdu, QByteArray::fromHex("01020200"));

    // The log erase register empties the log, which the input registers count.
    ASSERT_GT(api.get("/api/v1/log/status")["data"]["total_count"].get<int>(), 0);
    ASSERT_FALSE(modbus.send(writeRegisterPdu(device::HR_LOG_CLEAR, device::LOG_ERASE_CONSTANT))
                     .isException());
    EXPECT_EQ(api.get("/api/v1/log/status")["data"]["total_count"], 0);
    EXPECT_EQ(modbus.send(readRegistersPdu(4, device::IR_LOG_COUNT, 2)).registers(),
              (std::vector<std::uint16_t>{0, 0}));

    // The clock registers hold local time (UTC-3 here) and set the device's clock.
    Json ntp = api.get("/api/v1/config/ntp")["data"];
    ntp["timezone"] = -3;
    ASSERT_EQ(api.post("/api/v1/config/ntp", {{"ntp", ntp}}).value("ok", false), true);
    ASSERT_FALSE(
        modbus.send(writeRegistersPdu(device::HR_TIME, {7, 8, 9, 6, 5, 2031})).isException());
    // Element 2 is left out of the comparison because the clock runs on between the write and the
    // read. The 07:08 in the status text shows that the registers are taken as local time, not
    // UTC.
    const auto clock = modbus.send(readRegistersPdu(3, device::HR_TIME, 6)).registers();
    ASSERT_EQ(clock.size(), 6u);
    EXPECT_EQ((std::vector<std::uint16_t>{clock[0], clock[1], clock[3], clock[4], clock[5]}),
              (std::vector<std::uint16_t>{7, 8, 6, 5, 2031}));
    const std::string ts = api.get("/api/v1/status")["data"]["time"]["ts"];
    EXPECT_NE(ts.find("07:08"), std::string::npos) << ts;
    // The first clock register is the hour, and 25 is refused with exception 3, illegal value.
    EXPECT_EQ(modbus.send(writeRegistersPdu(device::HR_TIME, {25})).exceptionCode(), 3);
}

// Where the legacy firmware-download registers sit, by firmware version.
struct LayoutCase {
    // The four numbers after the version are holding register addresses; `address` is the IP
    // address the simulator listens on for this case.
    int version;
    int otaData, otaControl, protection, scriptRun;
    const char* address;
};

class ModbusLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ModbusLayoutTest, ProtectionScriptRunAndDownloadFollowTheVersion) {
    const LayoutCase& c = GetParam();
    // Short restart and install times keep the download part of the test within its 15 second
    // limit.
    auto sim = startSim(c.address, {"--firmware-version", QString::number(c.version),
                                    "--restart-ms", "500", "--install-ms", "300"});
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // The script is set to run first, so that the write of 0 has something to change and a refused
    // write can be seen to have changed nothing.
    ASSERT_EQ(api.post("/api/v1/config/script", {{"script", {{"run", 1}}}}).value("ok", false),
              true);
    ModbusTcpProbe modbus(c.address);

    // Protected: the script-run register refuses the write.
    EXPECT_EQ(modbus.send(writeRegisterPdu(c.scriptRun, 0)).exceptionCode(), 3);
    EXPECT_EQ(api.get("/api/v1/config/script")["data"]["run"], 1);
    // A wrong value does not unlock.
    ASSERT_FALSE(modbus.send(writeRegisterPdu(c.protection, 1)).isException());
    EXPECT_EQ(modbus.send(writeRegisterPdu(c.scriptRun, 0)).exceptionCode(), 3);

    ASSERT_FALSE(
        modbus.send(writeRegisterPdu(c.protection, device::MODBUS_CONFIG_UNPROTECTED_CONSTANT))
            .isException());
    ASSERT_EQ(modbus.send(writeRegisterPdu(c.scriptRun, 0)).pdu, writeRegisterPdu(c.scriptRun, 0));
    EXPECT_EQ(api.get("/api/v1/config/script")["data"]["run"], 0);

    // The URL registers and the download command start the same download as the HTTP API.
    const QByteArray image = ImageServer::imageWithVersion(c.version + 7, 20'000);
    ImageServer server(image, {});
    ASSERT_FALSE(modbus.send(writeRegistersPdu(c.otaData, urlRegisters(server.url().toUtf8())))
                     .isException());
    // The URL has to be in its registers before the command is written. An unknown command gets
    // exception 3, and the valid one right after it still starts the download.
    EXPECT_EQ(modbus.send(writeRegisterPdu(c.otaControl, 7)).exceptionCode(), 3);
    ASSERT_FALSE(modbus.send(writeRegisterPdu(c.otaControl, device::OTA_SOURCE_URL_WIFI))
                     .isException());
    // A connection to the image server shows that the written registers were joined into a usable
    // URL.
    EXPECT_TRUE(eventually([&] { return server.connections() > 0; }));
    // The device restarts with the new version, and Modbus answers again.
    std::optional<ModbusReply> version;
    // The restart ends the old connection, so each try is a separate request by address. It gives
    // an empty result while nothing answers, and the old version while the install is still going
    // on; both just lead to another poll.
    EXPECT_TRUE(eventually(
        [&] {
            version = modbusRequestWhenUp(c.address,
                                          readRegistersPdu(4, device::IR_FIRMWARE_VERSION, 1), 500);
            return version && version->registers() ==
                                  std::vector<std::uint16_t>{std::uint16_t(c.version + 7)};
        },
        15000));
    // And the registers are protected again.
    ModbusTcpProbe after(c.address);
    // Unlocking does not outlast a restart. The write goes through a new probe, as the first one
    // was connected before the restart.
    EXPECT_EQ(after.send(writeRegisterPdu(device::HR_LOCAL_VARIABLES, 1)).exceptionCode(), 3);
}

// The download registers move once, between 3302 and 3350, while the protection register also
// changes in versions where they stay put. The last function names each case by its version, so a
// failure shows which layout broke.
INSTANTIATE_TEST_SUITE_P(Versions, ModbusLayoutTest,
                         ::testing::Values(LayoutCase{3302, 28, 78, 83, 4586, "127.0.1.4"},
                                           LayoutCase{3350, 30, 80, 85, 5586, "127.0.1.5"},
                                           LayoutCase{3400, 30, 80, 81, 5647, "127.0.1.6"},
                                           LayoutCase{4000, 30, 80, 82, 5647, "127.0.1.7"},
                                           LayoutCase{4300, 30, 80, 83, 5647, "127.0.1.8"}),
                         [](const auto& info) { return std::to_string(info.param.version); });

TEST(ModbusTcp, TheCurrentProtectionRegisterUnlocksToo) {
    auto sim = startSim("127.0.1.9");
    ModbusTcpProbe modbus("127.0.1.9");
    ASSERT_FALSE(modbus.send(writeRegisterPdu(device::HR_PROTECTION,
                                              device::MODBUS_CONFIG_UNPROTECTED_CONSTANT))
                     .isException());
    // A write to this register gets exception 3 while the protection is on, so its success here
    // shows that HR_PROTECTION unlocks on the default firmware version too.
    EXPECT_FALSE(modbus.send(writeRegisterPdu(device::HR_LOCAL_VARIABLES, 5)).isException());
    EXPECT_EQ(modbus.send(readRegistersPdu(3, device::HR_LOCAL_VARIABLES, 1)).registers(),
              std::vector<std::uint16_t>{5});
}

TEST(ModbusTcp, ChosenRequestsGetTheChosenException) {
    // The option reads as function, register and exception code, with * for any register, and may
    // be given more than once.
    auto sim = startSim("127.0.1.10", {"--modbus-exception", "4:8:2", "--modbus-exception",
                                       "6:*:6"});
    ModbusTcpProbe modbus("127.0.1.10");
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 8, 1)).exceptionCode(), 2);
    // The range 5 to 14 contains register 8, so the whole request fails. The next read stops at 7
    // and gets its data.
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 5, 10)).exceptionCode(), 2); // holds 8
    EXPECT_EQ(modbus.send(readRegistersPdu(4, 0, 8)).registers().size(), 8u);
    // The same register number under function 3 is not affected, because the rule names function
    // 4.
    EXPECT_EQ(modbus.send(readRegistersPdu(3, 8, 1)).registers().size(), 1u);
    EXPECT_EQ(modbus.send(writeRegisterPdu(1000, 1)).exceptionCode(), 6);
    // Register 1000 can still be written with function 16; the rule with * covers function 6
    // alone.
    EXPECT_FALSE(modbus.send(writeRegistersPdu(1000, {1})).isException());
}

TEST(ModbusTcp, NoAnswerAcceptsAndStaysSilent) {
    auto sim = startSim("127.0.1.11", {"--modbus-no-answer"});
    ModbusTcpProbe modbus("127.0.1.11");
    ASSERT_TRUE(modbus.connected());
    // Waits 1.5 seconds for an answer that must not come. The connection has to stay open as well,
    // so that the client sees a timeout and not a closed socket.
    EXPECT_FALSE(modbus.send(readRegistersPdu(4, 8, 1), 255, 1500).answered);
    EXPECT_TRUE(modbus.connected());
}

TEST(ModbusCommandLine, RefusesBadModbusOptions) {
    // The lists fail in turn on: an address that is no address, a port above 65535, a rule without
    // its code, a code of 0, a function that is no number, an unsupported parity, unit 0 (the
    // broadcast address), and a serial unit without a serial port.
    const QStringList cases[] = {
        {"--password", "x", "--modbus", "not-an-address"},
        {"--password", "x", "--modbus", "127.0.1.12:99999"},
        {"--password", "x", "--modbus", "127.0.1.12", "--modbus-exception", "4:8"},
        {"--password", "x", "--modbus", "127.0.1.12", "--modbus-exception", "4:8:0"},
        {"--password", "x", "--modbus", "127.0.1.12", "--modbus-exception", "x:8:2"},
        {"--password", "x", "--serial", "/dev/null", "--serial-parity", "mark"},
        {"--password", "x", "--serial", "/dev/null", "--serial-unit", "0"},
        {"--http", "127.0.0.1:0", "--password", "x", "--serial-unit", "3"},
    };
    for (const QStringList& args : cases) {
        QByteArray out, err;
        // The process must end by itself with exit code 2 instead of starting with a default in
        // place of the bad value.
        EXPECT_EQ(SimProcess::runToEnd(args, &out, &err), 2) << args.join(' ').toStdString();
    }
}

// ---- Modbus RTU ---------------------------------------------------------------------------

quint16 crc16(const QByteArray& bytes) {
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

QByteArray rtuFrame(int unit, const QByteArray& pdu) {
    QByteArray frame = char(unit) + pdu;
    // The checksum covers the unit and the PDU. It is sent low byte first, unlike the addresses
    // and values in the PDU, which go high byte first.
    const quint16 crc = crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

// Two linked ptys: the simulator on one end, the test on the other.
class PtyPair {
public:
    PtyPair() {
        near = dir.filePath("near");
        far = dir.filePath("far");
        // Raw mode without echo passes the bytes unchanged; otherwise control characters could be
        // altered and a sender could read back its own frame.
        socat.start("socat", {"pty,raw,echo=0,link=" + near, "pty,raw,echo=0,link=" + far});
        eventually([&] { return QFileInfo::exists(near) && QFileInfo::exists(far); }, 3000, 10);
    }
    // Waiting after the kill lets the process end before its QProcess object is destroyed.
    ~PtyPair() {
        socat.kill();
        socat.waitForFinished(3000);
    }
    // Declared first and so destroyed last: the directory with the two links is removed after
    // socat is gone.
    QTemporaryDir dir;
    QString near, far;
    QProcess socat;
};

class ModbusRtuTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<SimProcess>(
            QStringList{"--serial", pty.far, "--serial-unit", "7", "--firmware-version", "4420"});
        // Waits until the simulator reports the serial line, so that the first frame is not sent
        // before it listens.
        ASSERT_EQ(sim->waitForLine("^nodeq-sim: Modbus RTU on "),
                  "nodeq-sim: Modbus RTU on " + pty.far + " (unit 7)")
            << sim->standardError().toStdString();
        port.setPortName(pty.near);
        port.setBaudRate(9600);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
    }
    // Sends a frame; the bytes that came back within `waitMs`.
    QByteArray exchange(const QByteArray& frame, int waitMs = 1000, int expectBytes = 1) {
        // Drops bytes left over from an earlier exchange, which would otherwise be taken for the
        // start of this answer.
        port.readAll();
        port.write(frame);
        port.waitForBytesWritten(1000);
        QByteArray answer;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // With no answer the loop runs for the full waitMs, as zero bytes never reach expectBytes.
        // Tests that expect silence therefore pass a shorter time.
        while (std::chrono::steady_clock::now() < deadline) {
            if (port.waitForReadyRead(50))
                answer += port.readAll();
            // expectBytes only allows an early end: that many bytes must have arrived and the line
            // must then stay quiet for 30 ms.
            if (answer.size() >= expectBytes && !port.waitForReadyRead(30))
                break;
        }
        return answer;
    }

    // Members are destroyed in reverse order, so the port closes and the simulator goes before the
    // pty pair they use.
    PtyPair pty;
    std::unique_ptr<SimProcess> sim;
    QSerialPort port;
};

TEST_F(ModbusRtuTest, AnswersItsUnitWithTheSameRegisters) {
    // Read input register 8: unit 7, function 4, two data bytes, CRC.
    const QByteArray answer = exchange(rtuFrame(7, readRegistersPdu(4, 8, 1)), 2000, 7);
    EXPECT_EQ(answer, rtuFrame(7, QByteArray::fromHex("0402") + QByteArray::fromHex("1144")));
    // 4420 = 0x1144. A write, then a read of the same registers.
    EXPECT_EQ(exchange(rtuFrame(7, writeRegistersPdu(1010, {11, 22})), 2000, 8),
              rtuFrame(7, QByteArray::fromHex("1003f20002")));
    // Nine bytes: unit, function, byte count, two registers of two bytes, and two of CRC. The
    // write before it is answered with eight, holding the start 0x03F2 (1010) and the count 2; an
    // exception has five.
    EXPECT_EQ(exchange(rtuFrame(7, readRegistersPdu(3, 1010, 2)), 2000, 9),
              rtuFrame(7, QByteArray::fromHex("0304000b0016")));
    // Exceptions come framed the same way.
    EXPECT_EQ(exchange(rtuFrame(7, readRegistersPdu(4, 200, 1)), 2000, 5),
              rtuFrame(7, QByteArray::fromHex("8402")));
}

TEST_F(ModbusRtuTest, IgnoresOtherUnitsAndBadFramesAndCarriesOutBroadcasts) {
    EXPECT_TRUE(exchange(rtuFrame(8, readRegistersPdu(4, 8, 1)), 400).isEmpty());
    QByteArray corrupt = rtuFrame(7, readRegistersPdu(4, 8, 1));
    // Changes bits in the last CRC byte alone, so length, unit and request stay valid and the
    // checksum is the one reason to ignore the frame.
    corrupt[corrupt.size() - 1] = char(corrupt[corrupt.size() - 1] ^ 0x55);
    EXPECT_TRUE(exchange(corrupt, 400).isEmpty());
    // A broadcast write is carried out without an answer.
    EXPECT_TRUE(exchange(rtuFrame(0, writeRegisterPdu(1020, 77)), 400).isEmpty());
    // Since a broadcast gets no answer, its effect is checked by reading the register back through
    // unit 7: 0x004D is 77.
    EXPECT_EQ(exchange(rtuFrame(7, readRegistersPdu(3, 1020, 1)), 2000, 7),
              rtuFrame(7, QByteArray::fromHex("0302004d")));
    // After the noise the line still works.
    EXPECT_EQ(exchange(rtuFrame(7, readRegistersPdu(4, 8, 1)), 2000, 7).size(), 7);
}

} // namespace
