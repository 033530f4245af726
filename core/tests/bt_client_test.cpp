/*
 * Drives the Bluetooth commands through the command registry while the client code behind them
 * talks over a local port to a virtual radio in the same process. Tests script the radio through
 * its fields, such as devices, failures and answer steps, and read back the operations, writes and
 * requests it recorded. Client and radio share one event loop, so the radio acts only while a test
 * waits through that loop. The usual order is scan, connect, request, because connecting looks the
 * address up in the last scan's list. Waits and limits are shortened through the core's Bluetooth
 * state, and the real values have tests of their own.
 */
#include "async/deadline.h"
#include "bt_client/bt_commands.h"
#include "bt_client/bt_state.h"
#include "bt_client/sim_ble_central.h"
#include "bt_fake_radio.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

using namespace ostrel;
using test::FakeBleRadio;
using test::FakeStep;
using test::FakeSteps;
using test::invokeNow;
using test::lengthFramed;

namespace {

const char* const kNotFound = "Dispositivo no encontrado, volvé a escanear";
const char* const kPairing =
    "Error de vinculación BLE. Si ya emparejaste este NodeQ antes, andá a Configuración → "
    "Bluetooth y dispositivos, encontrá el NodeQ, hacé clic en Quitar dispositivo, y volvé a "
    "conectar.";
const char* const kNotConnected = "No hay conexión BT activa";
const char* const kNoRpcChar =
    "Característica JSON RPC (0xABF2) no disponible: actualizá el firmware del NodeQ";
const char* const kClosed = "Conexión BLE cerrada antes de recibir respuesta completa";
// The 16-bit ids 0xABF1 and 0xABF2 written out on the Bluetooth base UUID, which is how the radio
// records a subscription.
const std::string kAbf1 = "0000abf1-0000-1000-8000-00805f9b34fb";
const std::string kAbf2 = "0000abf2-0000-1000-8000-00805f9b34fb";

bool startsWith(const std::string& s, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the very start, so the rest of the
    // string is not scanned.
    return s.rfind(prefix, 0) == 0;
}

// The full core with its BLE library pointed at an in-process virtual radio.
class BtTest : public ::testing::Test {
protected:
    void SetUp() override {
        radio.devices = {{"0A:1B:2C:3D:4E:5F", "NodeQ-Taller"}};
        core = test::makeCore();
        registry = &core->registry();
        // Has to happen before the first command of the test, so that the scan goes to this radio.
        // Devices may still be changed later, up to the scan that should see them.
        state().makeCentral = simBleCentralFactory(QStringLiteral("127.0.0.1"), radio.port());
        // Stands in for the real four seconds, which would otherwise be spent in every test that
        // scans.
        state().scanWaitMs = 20;
    }
    BtState& state() { return core->bt(); }

    Outcome scan() { return invokeNow(*registry, "list_bt_devices", Json::object()); }
    Outcome connect(const std::string& address) {
        return invokeNow(*registry, "bt_connect", {{"address", address}});
    }
    Outcome disconnect() { return invokeNow(*registry, "bt_disconnect", Json::object()); }
    // Left out, `params` becomes a JSON null and is still sent as a key of the request.
    Outcome rpc(const std::string& method, Json params = nullptr) {
        return invokeNow(*registry, "bt_rpc", {{"method", method}, {"params", params}});
    }
    // Scans and connects to the first device.
    void connectFirst() {
        // An ASSERT that fails in here ends only this helper; the calling test carries on. Calling
        // it again scans afresh and replaces the connection.
        Outcome s = scan();
        ASSERT_TRUE(s.ok) << s.error;
        Outcome c = connect("0A:1B:2C:3D:4E:5F");
        ASSERT_TRUE(c.ok) << c.error;
    }

    // Declared before the core, so it is destroyed after it: the client side shuts down while the
    // radio still exists.
    FakeBleRadio radio;
    std::unique_ptr<CoreServices> core;
    // Points into `core` and is valid only as long as that lives.
    CommandRegistry* registry = nullptr;
};

// A request goes out as a 4-byte length followed by the text, and the cuts count the length too.
// So 508 bytes of text fill one write exactly, 509 spill one byte into a second, and 2000 make
// 2004 = 3 x 512 + 468. Empty text still sends its 4-byte length.
TEST(BtFrame, RequestIsCutIntoWritesOfAtMost512Bytes) {
    struct Case {
        int length;
        std::vector<int> writes;
    };
    for (const Case& c :
         {Case{0, {4}}, Case{1, {5}}, Case{508, {512}}, Case{509, {512, 1}}, Case{1020, {512, 512}},
          Case{1021, {512, 512, 1}}, Case{2000, {512, 512, 512, 468}}}) {
        QByteArray text(c.length, '\0');
        // The letters repeat every 26 bytes, which does not divide 512, so pieces that were
        // swapped or sent twice would show in the joined bytes.
        for (int i = 0; i < c.length; ++i)
            text[i] = char('a' + i % 26);
        const std::vector<QByteArray> writes = bleRequestWrites(text);
        std::vector<int> sizes;
        QByteArray joined;
        for (const QByteArray& w : writes) {
            sizes.push_back(int(w.size()));
            joined += w;
        }
        EXPECT_EQ(sizes, c.writes) << c.length;
        EXPECT_EQ(joined, lengthFramed(text)) << c.length;
    }
}

TEST(BtFrame, AddressesAndSimulatorTargets) {
    EXPECT_EQ(formatBleAddress(0x0A1B2C3D4E5FULL), "0A:1B:2C:3D:4E:5F");
    EXPECT_EQ(formatBleAddress(0), "00:00:00:00:00:00");
    // Lower case is accepted when reading, while formatting gives upper case.
    EXPECT_EQ(parseBleAddress("0a:1b:2c:3d:4e:5f"),
              std::optional<std::uint64_t>(0x0A1B2C3D4E5FULL));
    // One group too few, the wrong separator, a digit that is not hexadecimal, and nothing at all.
    for (const char* bad : {"0A:1B:2C:3D:4E", "0A-1B-2C-3D-4E-5F", "0A:1B:2C:3D:4E:5G", ""})
        EXPECT_FALSE(parseBleAddress(bad)) << bad;

    struct Target {
        const char* text;
        bool ok;
        const char* host;
        quint16 port;
    };
    // An IPv6 host needs brackets, since in `::1:7000` the last colon could belong to the address.
    // Port 0 and ports that do not fit 16 bits are refused, as are an empty host and an empty
    // port.
    for (const Target& t :
         {Target{"127.0.0.1:7000", true, "127.0.0.1", 7000},
          Target{"localhost:1", true, "localhost", 1}, Target{"[::1]:7000", true, "::1", 7000},
          Target{"::1:7000", false, "", 0}, Target{"host", false, "", 0},
          Target{"host:", false, "", 0}, Target{":7000", false, "", 0},
          Target{"host:0", false, "", 0}, Target{"host:70000", false, "", 0}}) {
        QString host;
        quint16 port = 0;
        EXPECT_EQ(parseBleSimTarget(QString::fromLatin1(t.text), &host, &port), t.ok) << t.text;
        // Host and port are looked at only after success; nothing is asked of them when the target
        // is refused.
        if (t.ok) {
            EXPECT_EQ(host, QString::fromLatin1(t.host));
            EXPECT_EQ(port, t.port);
        }
    }
}

TEST_F(BtTest, ScanListsEveryReadablePeripheralInOrder) {
    radio.devices = {{"0a:1b:2c:3d:4e:5f", "NodeQ-Taller"},
                     {"AA:BB:CC:DD:EE:01", std::nullopt}, // no local name
                     {"", "sin dirección"},               // properties unreadable
                     {"AA:BB:CC:DD:EE:01", "otra vez"}};  // duplicates are kept
    Outcome o = scan();
    ASSERT_TRUE(o.ok) << o.error;
    // Compared as text, which also fixes the key order. The device without a name is listed as
    // `NodeQ`, the one without an address is dropped, and the repeated address appears twice.
    EXPECT_EQ(o.result.dump(), R"([{"address":"0A:1B:2C:3D:4E:5F","name":"NodeQ-Taller"},)"
                               R"({"address":"AA:BB:CC:DD:EE:01","name":"NodeQ"},)"
                               R"({"address":"AA:BB:CC:DD:EE:01","name":"otra vez"}])");
    // The peripherals are read before the scan is stopped.
    EXPECT_EQ(radio.ops,
              (std::vector<std::string>{"adapters", "scan_start", "peripherals", "scan_stop"}));
    EXPECT_EQ(radio.scanFilter, Json::array({"0000abf0-0000-1000-8000-00805f9b34fb"}));
    // Every peripheral of the scan is kept, unreadable ones included.
    EXPECT_EQ(state().peripherals.size(), 4u);
    // The address the simulator wrote in lower case is reached by its upper-case form.
    EXPECT_TRUE(connect("0A:1B:2C:3D:4E:5F").ok);
    // The scan took entries 0 to 3, so entry 4 is the first of the connect. It carries the address
    // as the radio spelled it, not as the caller did.
    EXPECT_EQ(radio.ops[4], "connect 0a:1b:2c:3d:4e:5f");
}

TEST_F(BtTest, ScanFailuresLeaveThePreviousListUntouched) {
    ASSERT_TRUE(scan().ok);
    ASSERT_EQ(state().peripherals.size(), 1u);
    // The address of the object is kept to tell a list left alone from one rebuilt with equal
    // contents.
    const BlePeripheral* scanned = state().peripherals[0].get();
    struct Case {
        int adapters;
        std::string scanError;
        std::string error;
    };
    for (const Case& c :
         {Case{0, "", "No se encontró un adaptador Bluetooth"},
          Case{1, "radio apagada", "No se pudo iniciar el escaneo BLE: radio apagada"}}) {
        radio.adapterCount = c.adapters;
        radio.scanStartError = c.scanError;
        EXPECT_EQ(scan().error, c.error);
    }
    ASSERT_EQ(state().peripherals.size(), 1u);
    EXPECT_EQ(state().peripherals[0].get(), scanned);
    // The radio is still set to refuse scans here, and connecting works all the same from the list
    // kept earlier.
    Outcome o = connect("0A:1B:2C:3D:4E:5F");
    EXPECT_TRUE(o.ok) << o.error;
}

TEST_F(BtTest, UnreachableSimulatorGivesTheLibraryText) {
    quint16 closedPort;
    {
        // Port 0 lets the system pick a free port. The server is gone at the end of the block,
        // which leaves a number nobody listens on.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closedPort = probe.serverPort();
    }
    state().makeCentral = simBleCentralFactory(QStringLiteral("127.0.0.1"), closedPort);
    Outcome o = scan();
    EXPECT_TRUE(startsWith(o.error, "Simulador BLE 127.0.0.1:" + std::to_string(closedPort) + ": "))
        << o.error;
    // The end of the message is the socket's own text, so only one word of it is checked.
    EXPECT_NE(o.error.find("refused"), std::string::npos) << o.error;
}

// Real limit: the scan listens for four seconds.
TEST_F(BtTest, ScanListensForFourSeconds) {
    // A fresh state supplies the default wait and undoes the short one from SetUp.
    state().scanWaitMs = BtState().scanWaitMs;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(scan().ok);
    EXPECT_GE(clock.elapsed(), 4000);
    EXPECT_LT(clock.elapsed(), 6000);
}

TEST_F(BtTest, ConnectNeedsTheExactAddressOfTheLastScan) {
    EXPECT_EQ(connect("0A:1B:2C:3D:4E:5F").error, kNotFound); // nothing scanned yet
    ASSERT_TRUE(scan().ok);
    // The address is matched as text against the listed form, so lower case or a trailing space is
    // not found, even though the address parser itself reads lower case.
    EXPECT_EQ(connect("0a:1b:2c:3d:4e:5f").error, kNotFound);
    EXPECT_EQ(connect("0A:1B:2C:3D:4E:5F ").error, kNotFound);
    // Drops the scan's entries, so that the comparison below covers the connect alone.
    radio.ops.clear();
    Outcome o = connect("0A:1B:2C:3D:4E:5F");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    // Both subscriptions are in place before the command answers, so a request made right
    // afterwards can already receive.
    EXPECT_EQ(radio.ops, (std::vector<std::string>{"connect 0A:1B:2C:3D:4E:5F", "discover",
                                                   "subscribe " + kAbf1, "subscribe " + kAbf2}));
}

TEST_F(BtTest, ConnectFailureTexts) {
    struct Case {
        std::string libraryText;
        std::string error;
    };
    // The first three texts are replaced entirely by the advice to remove the pairing, while the
    // last two keep the library's words behind a prefix. `Conexión Cerrada` is among the latter
    // although `La conexión se cerró` is not, so a similar wording is not enough.
    for (const Case& c :
         {Case{"Windows error 0x80000013 while pairing", kPairing},
          Case{"GATT link closed by remote", kPairing}, Case{"La conexión se cerró", kPairing},
          Case{"Page timeout", "No se pudo conectar: Page timeout"},
          Case{"Conexión Cerrada", "No se pudo conectar: Conexión Cerrada"}}) {
        radio.devices = {{"0A:1B:2C:3D:4E:5F", "NodeQ"}};
        radio.devices[0].connectError = c.libraryText;
        // Each round replaces the radio's devices, and only a new scan brings them into the
        // client's list.
        ASSERT_TRUE(scan().ok);
        EXPECT_EQ(connect("0A:1B:2C:3D:4E:5F").error, c.error) << c.libraryText;
        // A failed connect must leave nothing behind that a request could use.
        EXPECT_EQ(rpc("getStatus").error, kNotConnected);
    }
}

// Both failures come after the link itself was made. They must still count as not connected, so a
// half-prepared device is not kept as the current one.
TEST_F(BtTest, ConnectNeedsTheModbusCharacteristicAndWorkingNotifications) {
    radio.devices = {{"0A:1B:2C:3D:4E:5F", "viejo"}, {"0A:1B:2C:3D:4E:60", "terco"}};
    radio.devices[0].modbusChar = false;
    radio.devices[1].subscribeError = "CCCD write refused";
    ASSERT_TRUE(scan().ok);
    EXPECT_EQ(connect("0A:1B:2C:3D:4E:5F").error,
              "El dispositivo no expone la característica Modbus (¿es un NodeQ con BLE activo?)");
    EXPECT_EQ(rpc("getStatus").error, kNotConnected);
    // Here the library's text is passed on without a prefix, unlike a failure to connect.
    EXPECT_EQ(connect("0A:1B:2C:3D:4E:60").error, "CCCD write refused");
    EXPECT_EQ(rpc("getStatus").error, kNotConnected);
}

TEST_F(BtTest, DeviceWithoutRpcCharacteristicConnectsButRefusesRequests) {
    radio.devices = {{"0A:1B:2C:3D:4E:5F", "NodeQ"}};
    radio.devices[0].rpcChar = false;
    connectFirst();
    // The last operation is the Modbus subscription, so no attempt was made to subscribe to the
    // characteristic the device lacks.
    EXPECT_EQ(radio.ops.back(), "subscribe " + kAbf1);
    EXPECT_EQ(rpc("getStatus").error, kNoRpcChar);
    // The request is refused before anything is sent.
    EXPECT_TRUE(radio.writes.empty());
    // A device with it, connected next, works.
    radio.devices.push_back({"0A:1B:2C:3D:4E:60", "NodeQ"});
    // The added device is unknown to the client until it scans again.
    ASSERT_TRUE(scan().ok);
    ASSERT_TRUE(connect("0A:1B:2C:3D:4E:60").ok);
    EXPECT_TRUE(rpc("getStatus").ok);
}

TEST_F(BtTest, RequestAndAnswer) {
    connectFirst();
    Outcome o = rpc("getStatus");
    ASSERT_TRUE(o.ok) << o.error;
    // Unless told otherwise, the radio answers with the method and parameters it received.
    EXPECT_EQ(o.result, (Json{{"echo", "getStatus"}, {"params", nullptr}}));
    o = rpc("setConfig", Json::parse(R"({"module":"wifi","data":[1,2,3],"ñ":"sí"})"));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result["params"], Json::parse(R"({"module":"wifi","data":[1,2,3],"ñ":"sí"})"));
    ASSERT_EQ(radio.requests.size(), 2u);
    EXPECT_EQ(radio.requests[0], R"({"method":"getStatus","params":null})");
    // Keys go out sorted, so `data` comes before `module` although the caller wrote them the other
    // way round.
    EXPECT_EQ(radio.requests[1],
              R"({"method":"setConfig","params":{"data":[1,2,3],"module":"wifi","ñ":"sí"}})");
    EXPECT_EQ(radio.writes[0], lengthFramed(radio.requests[0]));
}

TEST_F(BtTest, RequestsOf508And509Bytes) {
    connectFirst();
    // This frame is 26 bytes, so the padding is 482 or 483. With the 4-byte length, 508 bytes of
    // request make one write of 512, and 509 make 512 and 1.
    const std::string overhead = R"({"method":"m","params":""})";
    for (int length : {508, 509}) {
        // The radio keeps adding to this list, so it is emptied before each round.
        radio.writes.clear();
        const std::string padding(length - overhead.size(), 'x');
        Outcome o = rpc("m", padding);
        ASSERT_TRUE(o.ok) << o.error;
        ASSERT_EQ(radio.requests.back().size(), length);
        std::vector<qsizetype> sizes;
        for (const QByteArray& w : radio.writes)
            sizes.push_back(w.size());
        std::vector<qsizetype> expected = {512};
        if (length == 509)
            expected.push_back(1);
        EXPECT_EQ(sizes, expected);
    }
}

TEST_F(BtTest, AnswerAssembly) {
    struct Case {
        const char* what;
        FakeSteps steps;
        std::optional<Json> result;
        std::string error; // exact, or a prefix when it ends with ": "
    };
    // These 11 bytes are the answer in most rows. Cutting the framed form after 6 or 7 bytes
    // leaves the 4-byte length and the first 2 or 3 bytes of text.
    const QByteArray answer = R"({"ok":true})";
    // Each row scripts what the radio does after a request. In the first, the length announces 10
    // bytes, the next piece brings 6 and the last one 8, of which 4 complete the answer and the
    // other 4 are dropped. A length of zero is a complete answer too, and it fails only because
    // empty text is not JSON.
    const std::vector<Case> cases = {
        {"prefix alone, then 6, then 8 bytes; 4 surplus dropped",
         {FakeStep::notify(lengthFramed("", 10)), FakeStep::notify(R"({"k":")"),
          FakeStep::notify(R"(v1"}XXXX)")},
         Json{{"k", "v1"}},
         ""},
        {"whole answer with surplus in one notification",
         {FakeStep::notify(lengthFramed(answer) + "garbage")},
         Json{{"ok", true}},
         ""},
        {"noise on 0xABF1 before and between the pieces",
         {FakeStep::notify("\x01\x03", 0xABF1), FakeStep::notify(lengthFramed(answer).left(6)),
          FakeStep::notify("ab", 0xABF1), FakeStep::notify(lengthFramed(answer).mid(6))},
         Json{{"ok", true}},
         ""},
        {"zero length",
         {FakeStep::notify(lengthFramed(""))},
         std::nullopt,
         "JSON inválido en respuesta BLE: "},
        {"first notification of 3 bytes",
         {FakeStep::notify("\x0b\x00\x00"), FakeStep::notify(answer)},
         std::nullopt,
         "Respuesta BLE inválida (prefijo de longitud incompleto)"},
        // Nothing is gathered towards an answer no real device sends: refused at once.
        {"announced length over the limit",
         {FakeStep::notify(lengthFramed(answer, 0xFFFFFFFFll))},
         std::nullopt,
         "Respuesta BLE demasiado grande: 4294967295 bytes anunciados (máximo 4194304)"},
        {"not JSON",
         {FakeStep::notify(lengthFramed("{nope"))},
         std::nullopt,
         "JSON inválido en respuesta BLE: "},
        {"link closed mid-answer",
         {FakeStep::notify(lengthFramed(answer).left(7)), FakeStep::wait(50),
          FakeStep::closeLink()},
         std::nullopt,
         kClosed},
        {"link loss announced mid-answer",
         {FakeStep::notify(lengthFramed(answer).left(7)), FakeStep::announceLinkLost()},
         std::nullopt,
         kClosed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Connects anew for each row, so a link closed by one row does not reach the next.
        connectFirst();
        radio.respond = [&c](const QByteArray&) { return c.steps; };
        QElapsedTimer clock;
        clock.start();
        Outcome o = rpc("getStatus");
        // The answer limit is left at its default of 30 s, so an outcome within 3 s cannot come
        // from the timeout.
        EXPECT_LT(clock.elapsed(), 3000) << "decided without waiting for the deadline";
        if (c.result) {
            ASSERT_TRUE(o.ok) << o.error;
            EXPECT_EQ(o.result, *c.result);
        } else if (c.error.ends_with(": ")) {
            EXPECT_TRUE(startsWith(o.error, c.error)) << o.error;
            EXPECT_GT(o.error.size(), c.error.size()) << "the parser's message follows";
        } else {
            EXPECT_EQ(o.error, c.error);
        }
    }
}

TEST_F(BtTest, FailedRequestsLeaveTheConnectionUsable) {
    connectFirst();
    int n = 0;
    // The first answer is a single byte, too short for the length. The second request follows on
    // the same link without reconnecting, so nothing of the broken answer may be carried over.
    radio.respond = [&n](const QByteArray&) {
        if (++n == 1)
            return FakeSteps{FakeStep::notify("\x01")};
        return FakeSteps{FakeStep::notify(lengthFramed("[7]"))};
    };
    EXPECT_FALSE(rpc("a").ok);
    Outcome o = rpc("b");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json::parse("[7]"));
}

TEST_F(BtTest, TimeoutAndTheStaleTailOfItsAnswer) {
    connectFirst();
    // The first answer comes at 700 ms, well past this limit. Giving up at 400 and then sleeping
    // 500 brings the test to about 900 ms, so the late answer has arrived before the next request
    // starts.
    state().answerTimeoutMs = 400;
    int n = 0;
    radio.respond = [&n](const QByteArray&) {
        if (++n == 1) // answered after the request gave up
            return FakeSteps{FakeStep::wait(700), FakeStep::notify(lengthFramed(R"({"late":1})"))};
        return FakeSteps{FakeStep::wait(300), FakeStep::notify(lengthFramed(R"({"fresh":2})"))};
    };
    QElapsedTimer clock;
    clock.start();
    // The seconds in the text are fixed and do not follow the shortened limit.
    EXPECT_EQ(rpc("getSlaves").error, "Timeout (30s) esperando respuesta BLE para 'getSlaves'");
    EXPECT_GE(clock.elapsed(), 400);
    EXPECT_LT(clock.elapsed(), 650);
    // The late answer arrives while nobody listens; the next request opens its own stream.
    QCoro::waitFor(sleepFor(500));
    // Raised so that the second answer, 300 ms after its request, is in no danger of timing out.
    state().answerTimeoutMs = 2000;
    Outcome o = rpc("getStatus");
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, (Json{{"fresh", 2}}));
}

TEST_F(BtTest, DeadlineStartsAfterTheLastAcknowledgedWrite) {
    connectFirst();
    // The two acknowledgements take 800 ms and the answer another 350, about 1150 in all. A limit
    // of 600 counted from the call would run out during the writes, and one counted from the first
    // acknowledgement would end at about 1000. Only counting from the last one lets the request
    // succeed.
    state().answerTimeoutMs = 600;
    radio.writeAckDelayMs = 400; // two writes: 800 ms before the last one is acknowledged
    radio.respond = [](const QByteArray&) {
        return FakeSteps{FakeStep::wait(350), FakeStep::notify(lengthFramed("true"))};
    };
    QElapsedTimer clock;
    clock.start();
    Outcome o = rpc("setConfig", std::string(600, 'x'));
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json(true));
    EXPECT_GE(clock.elapsed(), 1100);
    EXPECT_EQ(radio.writes.size(), 2u);
}

TEST_F(BtTest, RequestsIssuedTogetherGoOneAfterTheOther) {
    connectFirst();
    state().answerTimeoutMs = 500;
    radio.respond = [](const QByteArray& request) {
        // The answer names the method it belongs to, so an answer handed to the wrong caller would
        // show.
        const Json r = Json::parse(request.toStdString());
        const QByteArray answer = QByteArray::fromStdString(Json{{"for", r["method"]}}.dump());
        // At 300 ms each, the second answer comes about 600 ms after the calls and the third about
        // 900. With a limit of 500 both would fail if their time ran from the call and not from
        // their own writes.
        return FakeSteps{FakeStep::wait(300), FakeStep::notify(lengthFramed(answer))};
    };
    // With its JSON frame and the 4-byte length, `first` comes to 734 bytes, or 512 + 222, and
    // `second` to 735, or 512 + 223. `third` has null parameters and fits in 36.
    const std::string big(700, 'p'); // two writes each
    // All three are started before any is awaited, so they compete for the one connection.
    auto a = registry->invoke("bt_rpc", {{"method", "first"}, {"params", big}});
    auto b = registry->invoke("bt_rpc", {{"method", "second"}, {"params", big}});
    auto c = registry->invoke("bt_rpc", {{"method", "third"}, {"params", nullptr}});
    // Started after the calls, so the lower bound below sits a little under three times 300 ms.
    QElapsedTimer clock;
    clock.start();
    Outcome oa = QCoro::waitFor(a);
    Outcome ob = QCoro::waitFor(b);
    Outcome oc = QCoro::waitFor(c);
    ASSERT_TRUE(oa.ok) << oa.error;
    ASSERT_TRUE(ob.ok) << ob.error;
    ASSERT_TRUE(oc.ok) << oc.error;
    EXPECT_EQ(oa.result, (Json{{"for", "first"}}));
    EXPECT_EQ(ob.result, (Json{{"for", "second"}}));
    EXPECT_EQ(oc.result, (Json{{"for", "third"}}));
    // Each one's limit began after its own writes: together they took longer than one limit.
    EXPECT_GE(clock.elapsed(), 850);
    ASSERT_EQ(radio.requests.size(), 3u);
    EXPECT_TRUE(radio.requests[0].startsWith(R"({"method":"first")"));
    EXPECT_TRUE(radio.requests[1].startsWith(R"({"method":"second")"));
    EXPECT_TRUE(radio.requests[2].startsWith(R"({"method":"third")"));
    // No write of a request came between the writes of another.
    const std::vector<qsizetype> expected = {512, 222, 512, 223, 36};
    std::vector<qsizetype> sizes;
    for (const QByteArray& w : radio.writes)
        sizes.push_back(w.size());
    EXPECT_EQ(sizes, expected);
}

TEST_F(BtTest, ConnectAndDisconnectDoNotWaitForAPendingRequest) {
    radio.devices.push_back({"0A:1B:2C:3D:4E:60", "otro"});
    connectFirst();
    // Long enough that a request ending within the 2 s checked below cannot have reached its own
    // limit.
    state().answerTimeoutMs = 10000;
    radio.respond = [](const QByteArray&) { return FakeSteps{}; }; // never answers
    for (const char* interrupt : {"bt_connect", "bt_disconnect"}) {
        SCOPED_TRACE(interrupt);
        // The second round starts on the other device, so this brings the first one back.
        ASSERT_TRUE(connect("0A:1B:2C:3D:4E:5F").ok);
        auto pending = registry->invoke("bt_rpc", {{"method", "getStatus"}, {"params", nullptr}});
        // Gives the request time to be written and to start waiting; otherwise the interruption
        // could come before it is under way.
        QCoro::waitFor(sleepFor(200));
        QElapsedTimer clock;
        clock.start();
        // Disconnecting takes no arguments, so the object stays empty for it.
        Json args = Json::object();
        if (std::string_view(interrupt) == "bt_connect")
            args["address"] = "0A:1B:2C:3D:4E:60";
        Outcome o = invokeNow(*registry, interrupt, args);
        EXPECT_TRUE(o.ok) << o.error;
        EXPECT_LT(clock.elapsed(), 1000);
        // The request's link is gone: it ends at once, not at its deadline.
        EXPECT_EQ(QCoro::waitFor(pending).error, kClosed);
        EXPECT_LT(clock.elapsed(), 2000);
    }
    // The last interruption was the disconnect, so a new request finds no connection, whereas the
    // pending one reported a closed link.
    EXPECT_EQ(rpc("getStatus").error, kNotConnected);
}

TEST_F(BtTest, WriteFailureStopsTheRequest) {
    connectFirst();
    radio.writeError = "GATT write not permitted";
    // The text needs two writes. The radio records the refused one as well, so a count of one
    // shows that the second was not attempted.
    EXPECT_EQ(rpc("setConfig", std::string(900, 'x')).error,
              "BLE write error: GATT write not permitted");
    EXPECT_EQ(radio.writes.size(), 1u) << "nothing is sent after a failed write";
    radio.writeError.clear();
    EXPECT_TRUE(rpc("getStatus").ok) << "the connection stays";
}

TEST_F(BtTest, DisconnectAndReconnect) {
    // Disconnecting without a connection is a success, not an error.
    Outcome o = disconnect(); // nothing connected
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.result.is_null());
    radio.devices.push_back({"0A:1B:2C:3D:4E:60", "otro"});
    connectFirst();
    EXPECT_EQ(radio.linksClosedByClient, 0);
    // A new connect first drops the previous link.
    ASSERT_TRUE(connect("0A:1B:2C:3D:4E:60").ok);
    // The radio notices a closed link only when the event loop turns, so its counter needs a
    // moment.
    QCoro::waitFor(sleepFor(100));
    EXPECT_EQ(radio.linksClosedByClient, 1);
    EXPECT_TRUE(rpc("getStatus").ok);
    EXPECT_TRUE(disconnect().ok);
    QCoro::waitFor(sleepFor(100));
    EXPECT_EQ(radio.linksClosedByClient, 2);
    EXPECT_EQ(rpc("getStatus").error, kNotConnected);
    // The same device again.
    ASSERT_TRUE(connect("0A:1B:2C:3D:4E:5F").ok);
    EXPECT_TRUE(rpc("getStatus").ok);
}

TEST_F(BtTest, LinkLostWhileIdleFailsTheNextRequestAsClosed) {
    connectFirst();
    // The radio hangs up on receiving the request, so the first call sees the link close while it
    // waits and the second starts without a link.
    radio.respond = [](const QByteArray&) { return FakeSteps{FakeStep::closeLink()}; };
    EXPECT_EQ(rpc("a").error, kClosed);
    Outcome o = rpc("b"); // the stream cannot be opened on a link that is gone
    EXPECT_FALSE(o.ok);
    // The second error may be in the library's own words, so only its presence is checked.
    EXPECT_FALSE(o.error.empty());
}

// Real limit: 30 s without an answer.
TEST_F(BtTest, AnswerLimitIsThirtySeconds) {
    connectFirst();
    // Pins the default that the other tests override.
    EXPECT_EQ(state().answerTimeoutMs, 30000);
    radio.respond = [](const QByteArray&) { return FakeSteps{}; };
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(rpc("getIoStatus").error, "Timeout (30s) esperando respuesta BLE para 'getIoStatus'");
    EXPECT_GE(clock.elapsed(), 30000);
    EXPECT_LT(clock.elapsed(), 31500);
}

// The library chosen at start-up: the simulator named by OSTREL_BLE_SIM, else Qt Bluetooth.
class BtLibraryChoice : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would choose the
    // library for cores made in later tests.
    void TearDown() override { qunsetenv("OSTREL_BLE_SIM"); }
};

// Needs a machine without a Bluetooth adapter. The scan then fails quickly, and the other commands
// behave as they do before any scan: no device to connect to, nothing to disconnect, no connection
// for a request.
TEST_F(BtLibraryChoice, QtBluetoothFindsNoAdapterOnThisMachine) {
    // Must come before the core is made, because the library is chosen at that point.
    qunsetenv("OSTREL_BLE_SIM");
    auto core = test::makeCore();
    core->bt().scanWaitMs = 20;
    QElapsedTimer clock;
    clock.start();
    Outcome o = invokeNow(core->registry(), "list_bt_devices", Json::object());
    EXPECT_EQ(o.error, "No se encontró un adaptador Bluetooth");
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(invokeNow(core->registry(), "bt_connect", {{"address", "0A:1B:2C:3D:4E:5F"}}).error,
              kNotFound);
    EXPECT_TRUE(invokeNow(core->registry(), "bt_disconnect", Json::object()).ok);
    EXPECT_EQ(invokeNow(core->registry(), "bt_rpc", {{"method", "x"}, {"params", 1}}).error,
              kNotConnected);
}

TEST_F(BtLibraryChoice, EnvironmentNamesTheSimulator) {
    FakeBleRadio radio;
    radio.devices = {{"0A:1B:2C:3D:4E:5F", std::nullopt}};
    qputenv("OSTREL_BLE_SIM", radio.target().toUtf8());
    auto core = test::makeCore();
    core->bt().scanWaitMs = 20;
    Outcome o = invokeNow(core->registry(), "list_bt_devices", Json::object());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.result, Json::parse(R"([{"address":"0A:1B:2C:3D:4E:5F","name":"NodeQ"}])"));

    // A malformed target does not stop the core from being made; it is reported by the first scan.
    qputenv("OSTREL_BLE_SIM", "no-port");
    auto badCore = test::makeCore();
    EXPECT_EQ(invokeNow(badCore->registry(), "list_bt_devices", Json::object()).error,
              "OSTREL_BLE_SIM no tiene la forma HOST:PUERTO: no-port");
}

// The executable with --ble-sim, in batch mode, against the in-process radio.
TEST(BtProcess, BatchModeReachesTheSimulatedRadio) {
    const QString app = QCoreApplication::applicationDirPath() + "/ostrel-configurator";
    // The executable is a separate build target, so its absence skips the test and does not fail
    // it.
    if (!QFileInfo::exists(app))
        GTEST_SKIP() << "ostrel-configurator is not built next to the tests";
    FakeBleRadio radio;
    radio.devices = {{"0A:1B:2C:3D:4E:5F", "NodeQ-Planta"}};
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed so that the command-line option alone names the simulator.
    env.remove("OSTREL_BLE_SIM");
    process.setProcessEnvironment(env);
    process.start(app, {"--batch", "--ble-sim", radio.target()});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write(R"({"command":"list_bt_devices"})"
                  "\n"
                  R"({"command":"bt_connect","args":{"address":"0A:1B:2C:3D:4E:5F"}})"
                  "\n"
                  R"({"command":"bt_rpc","args":{"method":"getStatus","params":{"x":1}}})"
                  "\n");
    // The end of input lets the process exit once the last line is answered; the loop below waits
    // for that.
    process.closeWriteChannel();
    QElapsedTimer clock;
    clock.start();
    // Blocking in QProcess here would stop the event loop that the radio needs to answer the
    // child, and both sides would wait until the time ran out.
    while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000)
        QCoro::waitFor(sleepFor(50)); // the radio answers from this event loop
    ASSERT_EQ(process.state(), QProcess::NotRunning);
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    // Splitting after the final newline adds an empty element, so the count is a lower bound.
    ASSERT_GE(lines.size(), 3) << process.readAllStandardError().toStdString();
    EXPECT_EQ(lines[0],
              R"({"ok":true,"result":[{"address":"0A:1B:2C:3D:4E:5F","name":"NodeQ-Planta"}]})");
    EXPECT_EQ(lines[1], R"({"ok":true,"result":null})");
    EXPECT_EQ(lines[2], R"({"ok":true,"result":{"echo":"getStatus","params":{"x":1}}})");

    QProcess bad;
    bad.start(app, {"--batch", "--ble-sim", "nowhere"});
    // This run fails on its option before it needs a radio, so a blocking wait is fine here.
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("--ble-sim"));
}

} // namespace
