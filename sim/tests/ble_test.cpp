// The Bluetooth LE front end: nodeq-sim serves the virtual radio protocol over TCP; a plain
// line-JSON client plays the configurator's central.
#include "support/ble_probe.h"
#include "support/http_client.h"
#include "support/image_server.h"
#include "support/sim_process.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace nodeq_sim::test;
using Json = nlohmann::json;

namespace {

// The first group captures the port. The tests ask for port 0, so the system picks a free one and
// this line is where they learn it. The optional "s" covers the singular used for one peripheral.
constexpr char kRadioLine[] =
    R"(^nodeq-sim: Bluetooth LE radio on 127\.0\.0\.1:(\d+) \((\d+) peripherals?\)$)";
constexpr char kFirstAddress[] = "4E:51:53:00:00:01";

// The radio's port from its line; 0 when the line never came.
quint16 radioPort(SimProcess& sim) {
    const QString line = sim.waitForLine(kRadioLine);
    return quint16(QRegularExpression(kRadioLine).match(line).captured(1).toUInt());
}

// Runs one whole scan and reads the list while it is still on. A reply without a list gives null,
// which differs from the empty array of a scan that matched nothing, so the two can't be confused
// in a comparison.
Json scan(BleProbe& central, Json services = Json::array({kNodeqServiceUuid})) {
    EXPECT_EQ(central.request("scan_start", {{"services", services}}).value("ok", false), true);
    const Json found = central.request("peripherals");
    EXPECT_EQ(central.request("scan_stop").value("ok", false), true);
    return found.value("peripherals", Json());
}

// A test calls start with its own options before it makes a central, since port stays 0 until
// then.
class BleTest : public ::testing::Test {
protected:
    // A device with the radio (and without the HTTP API unless asked).
    void start(const QStringList& extra = {}, bool http = false) {
        // When a test calls start again, the new process is up before the assignment destroys the
        // old one. Listening on port 0 keeps the two from wanting the same port.
        sim = std::make_unique<SimProcess>(QStringList{"--ble", "127.0.0.1:0"} + extra, true, http);
        port = radioPort(*sim);
        ASSERT_NE(port, 0) << sim->standardOutput().toStdString()
                           << sim->standardError().toStdString();
    }
    // A central linked to the first peripheral, subscribed to both characteristics.
    std::unique_ptr<BleProbe> linked(const std::string& address = kFirstAddress) {
        // A failed link is recorded with EXPECT and the probe is returned all the same, because
        // ASSERT can't be used in a function that returns a value. Each call makes a separate
        // central with its own connection.
        auto central = std::make_unique<BleProbe>(port);
        EXPECT_TRUE(central->link(address));
        return central;
    }

    std::unique_ptr<SimProcess> sim;
    quint16 port = 0;
};

TEST_F(BleTest, AScanFindsConsecutivePeripheralsWithNumberedNames) {
    // The first address is chosen so that counting up carries into the next byte: 4E:FE, 4E:FF,
    // then 4F:00. It is given in lower case and expected back in capitals.
    start({"--ble-count", "3", "--ble-name", "Taller", "--ble-address", "0a:1b:2c:3d:4e:fe"});
    BleProbe central(port);
    EXPECT_EQ(central.request("adapters")["adapters"], (Json::array({{{"name", "hci0"}}})));
    // Nothing is found before a scan runs.
    EXPECT_EQ(central.request("peripherals")["peripherals"], Json::array());
    EXPECT_EQ(scan(central), (Json::array({
                                 {{"address", "0A:1B:2C:3D:4E:FE"}, {"name", "Taller-1"}},
                                 {{"address", "0A:1B:2C:3D:4E:FF"}, {"name", "Taller-2"}},
                                 {{"address", "0A:1B:2C:3D:4F:00"}, {"name", "Taller-3"}},
                             })));
    // A filter for another service finds none of them; the short form of ours finds them.
    EXPECT_EQ(scan(central, {"0000180d-0000-1000-8000-00805f9b34fb"}), Json::array());
    EXPECT_EQ(scan(central, {"ABF0"}).size(), 3u);
    // Each can be connected to, by its address in either case.
    BleProbe second(port);
    EXPECT_EQ(second.request("connect", {{"address", "0a:1b:2c:3d:4f:00"}})["ok"], true);
}

TEST_F(BleTest, OnePeripheralByDefaultAndTheLineSaysSo) {
    start();
    EXPECT_TRUE(sim->standardOutput().contains(" (1 peripheral)\n"));
    BleProbe central(port);
    // With a single peripheral the name carries no number, unlike Taller-1 to Taller-3 above.
    EXPECT_EQ(scan(central), (Json::array({{{"address", kFirstAddress}, {"name", "NodeQ-Sim"}}})));
}

TEST_F(BleTest, WithoutALocalNameTheEntriesCarryOnlyTheAddress) {
    start({"--ble-fault-no-name", "--ble-count", "2"});
    BleProbe central(port);
    // Whole JSON values are compared, so "name" has to be absent; an empty or null name would
    // fail.
    EXPECT_EQ(scan(central),
              (Json::array({{{"address", kFirstAddress}}, {{"address", "4E:51:53:00:00:02"}}})));
}

TEST_F(BleTest, DiscoveryShowsTheNodeqServiceWithOrWithoutTheRpcCharacteristic) {
    const Json modbus = {{"uuid", "abf1"}, {"properties", {"notify"}}, {"descriptors", {"2902"}}};
    const Json rpc = {
        {"uuid", "abf2"}, {"properties", {"write", "notify"}}, {"descriptors", {"2902"}}};
    struct Case {
        QStringList options;
        Json characteristics;
    };
    // The fault is a command-line option, so each case needs a simulator of its own.
    for (const Case& c : {Case{{}, {modbus, rpc}}, Case{{"--ble-fault-no-rpc"}, {modbus}}}) {
        start(c.options);
        BleProbe central(port);
        ASSERT_EQ(central.request("connect", {{"address", kFirstAddress}})["ok"], true);
        const Json found = central.request("discover");
        EXPECT_EQ(found["services"],
                  (Json::array({{{"uuid", "abf0"}, {"characteristics", c.characteristics}}})))
            << found.dump();
        // One characteristic is left when the RPC one is hidden. Subscribing and writing to it
        // must then be refused, while the Modbus subscription works in both cases.
        const bool hasRpc = c.characteristics.size() == 2;
        EXPECT_EQ(central.request("subscribe", {{"uuid", kModbusUuid}})["ok"], true);
        EXPECT_EQ(central.request("subscribe", {{"uuid", kRpcUuid}})["ok"], hasRpc);
        const Json write = central.request("write", {{"uuid", kRpcUuid}, {"data", "AAAA"}});
        EXPECT_EQ(write["ok"], hasRpc) << write.dump();
    }
}

TEST_F(BleTest, LoginAndStatusOverTheRpcCharacteristic) {
    // HTTP is switched on as well because the end of the test reads the output back through it.
    start({}, /*http=*/true);
    auto central = linked();
    const auto wrong = central->rpc("login", "wrong");
    ASSERT_TRUE(wrong.complete);
    // The outer parentheses are needed: braces don't stop the preprocessor from splitting macro
    // arguments at the comma.
    EXPECT_EQ(wrong.value(), (Json{{"error", "Contraseña incorrecta"}}));
    // Success also comes as an "error" member, an empty one. The params may be the bare password
    // or an object that holds it, as the next line shows.
    EXPECT_EQ(central->rpc("login", kPassword).value(), (Json{{"error", ""}}));
    EXPECT_EQ(central->rpc("login", {{"password", kPassword}}).value(), (Json{{"error", ""}}));

    const auto status = central->rpc("getStatus");
    ASSERT_TRUE(status.complete);
    EXPECT_EQ(status.value()["version"], 5000) << status.text.toStdString();
    // The default pieces hold 244 bytes: the status takes more than one.
    ASSERT_GT(status.pieces.size(), 1u);
    for (const QByteArray& piece : status.pieces)
        EXPECT_LE(piece.size(), 244);
    // More pieces follow the first, so it has to be filled to the limit; the loop above would also
    // accept shorter ones.
    EXPECT_EQ(status.pieces.front().size(), 244);
    EXPECT_EQ(status.modbusNotifications, 0);

    // This is the text of MethodTable::call, carried in the answer that rpcRefusal builds.
    EXPECT_EQ(central->rpc("noSuchMethod").value(),
              (Json{{"error", "Método desconocido: noSuchMethod"}}));
    EXPECT_TRUE(central->rpcText("this is not json")
                    .value()["error"]
                    .get<std::string>()
                    .starts_with("Petición RPC"));
    // The same device as the other front ends: an output set over Bluetooth shows over HTTP.
    EXPECT_EQ(central->rpc("setDout", {{"number", 1}, {"state", 1}}).value(), Json::object());
    Api api(sim->port());
    ASSERT_EQ(api.login(kPassword).value("ok", false), true);
    // The array is indexed by output number, so output 1 is the second entry.
    EXPECT_EQ(api.get("/api/v1/io/status")["data"]["dout"][1], 1);

    // The process ends first so that the output searched below is complete. The password went
    // through logins over both front ends by now and must not show up in what the simulator
    // printed.
    EXPECT_EQ(sim->stop(), 0);
    EXPECT_FALSE(sim->standardOutput().contains(kPassword));
    EXPECT_FALSE(sim->standardError().contains(kPassword));
}

TEST_F(BleTest, ARequestSpreadOverManyWritesIsGatheredWhole) {
    start();
    auto central = linked();
    Json vars = Json::array();
    for (int i = 0; i < 80; ++i)
        vars.push_back({{"address", i}, {"varType", 0}, {"system", false}});
    const QByteArray text = rpcText("debugVariables", vars);
    // Checks the test's own premise: a request that fitted in a few writes would say little about
    // gathering. The answer then has one entry for each of the 80 variables, which shows that no
    // part of the list was lost.
    ASSERT_GT(requestWrites(text).size(), 3u);
    const auto answer = central->rpcText(text);
    ASSERT_TRUE(answer.complete);
    EXPECT_EQ(answer.value().size(), 80u) << answer.text.toStdString();
}

TEST_F(BleTest, SmallNotificationsCarryTheWholeAnswer) {
    // A piece of 7 bytes has room for the 4-byte length and just 3 bytes of text, so the answer is
    // cut up very finely.
    start({"--ble-mtu", "7"});
    auto central = linked();
    const auto status = central->rpc("getStatus");
    ASSERT_TRUE(status.complete);
    EXPECT_EQ(status.value()["version"], 5000);
    for (const QByteArray& piece : status.pieces)
        EXPECT_LE(piece.size(), 7);
    // The length takes 4 bytes and the pieces are filled to 7, so the count is (4 + announced) / 7
    // rounded up, which adding 6 does. For a text of 96 bytes, 106 / 7 gives 15 pieces: 14 hold 98
    // bytes and the last holds the other 2.
    EXPECT_EQ(status.pieces.size(), std::size_t(4 + status.announced + 6) / 7);
}

TEST_F(BleTest, WhatTheRadioRefusesGetsAnErrorReplyAndTheConnectionGoesOn) {
    start();
    BleProbe central(port);
    struct Case {
        QByteArray line;
        std::string error; // the start of the reply's error
    };
    // These are sent before there is a link, so operations that need one answer "not connected".
    // The connect attempts fail on purpose, which leaves the central unlinked for the cases after
    // them.
    const Case beforeConnect[] = {
        {"this is not json", "not a JSON object"},
        {R"({"id":7})", "missing op"},
        {R"({"id":8,"op":"fly"})", "unknown op: fly"},
        {R"({"id":9,"op":"discover"})", "not connected"},
        {R"({"id":10,"op":"write","uuid":"abf2","data":""})", "not connected"},
        {R"({"id":11,"op":"disconnect"})", "not connected"},
        {R"({"id":12,"op":"connect","address":"01:02:03:04:05:06"})",
         "peripheral 01:02:03:04:05:06 not found"},
        {R"({"id":13,"op":"connect","address":"not an address"})", "peripheral not an address"},
        {R"({"id":14,"op":"connect"})", "missing address"},
        {R"({"id":15,"op":"scan_start","services":"abf0"})", "services must be"},
    };
    for (const Case& c : beforeConnect) {
        const Json reply = central.rawLine(c.line);
        EXPECT_EQ(reply.value("ok", true), false) << c.line.toStdString();
        EXPECT_TRUE(reply.value("error", "").starts_with(c.error)) << reply.dump();
    }
    // The same connection has to serve this link after the ten refusals above.
    ASSERT_TRUE(central.link(kFirstAddress));
    // One byte over the limit of 512, which applies to the decoded data and not to the longer
    // base64 text.
    const std::string big = QByteArray(513, 'x').toBase64().toStdString();
    // These need the link, so that each is refused for its own reason and not for lack of a
    // connection. The UUID under id 28 contains abf2 but ends in fc where the full form used below
    // ends in fb, so it must not be taken for the RPC characteristic.
    const Case afterConnect[] = {
        {R"({"id":20,"op":"connect","address":"4E:51:53:00:00:01"})", "already connected"},
        {R"({"id":21,"op":"subscribe","uuid":"abf9"})", "unknown characteristic abf9"},
        {R"({"id":22,"op":"subscribe"})", "missing uuid"},
        {R"({"id":28,"op":"subscribe","uuid":"0000abf2-0000-1000-8000-00805f9b34fc"})",
         "unknown characteristic 0000abf2-0000-1000-8000-00805f9b34fc"},
        {R"({"id":23,"op":"write","uuid":"abf1","data":"AAAA"})", "characteristic abf1 does not"},
        {R"({"id":24,"op":"write","uuid":"abf2","data":"**"})", "data is not base64"},
        {R"({"id":25,"op":"write","uuid":"abf2"})", "missing data"},
        {QByteArray::fromStdString(R"({"id":26,"op":"write","uuid":"abf2","data":")" + big + "\"}"),
         "a write carries at most 512 bytes"},
        // An announced length of 4 GiB.
        {R"({"id":27,"op":"write","uuid":"abf2","data":"/////w=="})", "request too long"},
    };
    for (const Case& c : afterConnect) {
        const Json reply = central.rawLine(c.line);
        EXPECT_EQ(reply.value("ok", true), false) << c.line.toStdString();
        EXPECT_TRUE(reply.value("error", "").starts_with(c.error)) << reply.dump();
    }
    // UUIDs in the full form are read in either case.
    EXPECT_EQ(
        central.request("subscribe", {{"uuid", "0000ABF2-0000-1000-8000-00805F9B34FB"}})["ok"],
        true);
    // The ids come back as sent, and the link still carries requests.
    EXPECT_EQ(central.rawLine(R"({"id":"text id","op":"adapters"})")["id"], "text id");
    // The 4 GiB length was refused just before, so this also shows that nothing of it was kept and
    // read as the start of the next request.
    EXPECT_EQ(central.rpc("getStatus").value()["version"], 5000);
    // "disconnect" ends the link and the connection.
    EXPECT_EQ(central.request("disconnect")["ok"], true);
    EXPECT_TRUE(central.waitClosed());
}

TEST_F(BleTest, SeveralCentralsAtOnceEachGetTheirOwnAnswers) {
    // The delay applies to getIoStatus alone. Its 300 ms leave time for a central to go away while
    // its answer is pending, and other methods are answered at once.
    start({"--ble-count", "2", "--ble-delay-ms", "300", "--fault-method", "getIoStatus"});
    auto first = linked();
    auto second = linked("4E:51:53:00:00:02");
    auto third = linked(); // the same peripheral as the first
    // The first central writes half a request, the second a whole one.
    const auto halfWrites = requestWrites(rpcText("getLogStatus"));
    // The request fits in one write, so element 0 is the whole of it. Its first 10 bytes are sent
    // now and the rest near the end, and in between the device has to keep them for this central.
    const QByteArray half = halfWrites[0].left(10);
    ASSERT_EQ(first->request("write", {{"uuid", kRpcUuid}, {"data", half.toBase64().toStdString()}})
                  .value("ok", false),
              true);
    EXPECT_EQ(second->rpc("getStatus").value()["version"], 5000);
    // A central that leaves while its answer is held back, and one that leaves half-way
    // through writing a request, change nothing for the others.
    ASSERT_EQ(
        third->request(
            "write",
            {{"uuid", kRpcUuid},
             {"data", requestWrites(rpcText("getIoStatus"))[0].toBase64().toStdString()}})["ok"],
        true);
    // Destroying the probe drops its connection with the answer still outstanding.
    third.reset();
    {
        // This central uses the same peripheral as the first and writes the same 10 bytes. If
        // partial requests were kept per peripheral instead of per connection, they would mix with
        // the first central's half and spoil its request.
        BleProbe leaving(port);
        ASSERT_TRUE(leaving.link(kFirstAddress));
        ASSERT_EQ(leaving.request(
                      "write", {{"uuid", kRpcUuid}, {"data", half.toBase64().toStdString()}})["ok"],
                  true);
    }
    const QByteArray rest = halfWrites[0].mid(10);
    ASSERT_EQ(first->request("write", {{"uuid", kRpcUuid}, {"data", rest.toBase64().toStdString()}})
                  .value("ok", false),
              true);
    // Each central gets the answer to its own request.
    const auto logStatus = first->nextAnswer();
    ASSERT_TRUE(logStatus.complete);
    EXPECT_TRUE(logStatus.value().contains("total_count")) << logStatus.text.toStdString();
    EXPECT_EQ(second->rpc("getIoStatus").value().contains("din"), true);
    EXPECT_EQ(first->rpc("getIoStatus").value().contains("din"), true);
    EXPECT_TRUE(sim->running());
}

// The name labels the test and also selects the checks in the test body, so a new case needs a
// branch with the same spelling; without one the test ends in FAIL.
struct FaultCase {
    const char* name;
    QStringList options;
};

// GoogleTest finds this function through the namespace of FaultCase and prints the name in its
// messages; without it the output would be the bytes of the struct.
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class BleFaultTest : public BleTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BleFaultTest, TheAnswerIsMisshapedAsAsked) {
    const FaultCase& c = GetParam();
    start(c.options + QStringList{"--fault-method", "getStatus"});
    auto central = linked();
    // Requests for other methods are answered as usual.
    const auto login = central->rpc("login", kPassword);
    ASSERT_TRUE(login.complete);
    EXPECT_EQ(login.value(), (Json{{"error", ""}}));
    EXPECT_EQ(login.modbusNotifications, 0);

    // Started after the login, so that the time measured is that of getStatus alone. The Delay
    // branch is the one that reads it.
    QElapsedTimer clock;
    clock.start();
    const auto status = central->rpc("getStatus");
    const std::string name = c.name;
    if (name == "ShortFirst") {
        ASSERT_FALSE(status.pieces.empty());
        // Two bytes are less than the 4-byte length, so a reader has to join pieces before it can
        // even tell how long the answer is.
        EXPECT_EQ(status.pieces.front().size(), 2);
        ASSERT_TRUE(status.complete); // the rest follows as usual
        EXPECT_EQ(status.value()["version"], 5000);
    } else if (name == "ZeroLength") {
        ASSERT_EQ(status.pieces.size(), 1u);
        // A length of zero with no text after it. The answer counts as complete but holds no JSON,
        // so value() isn't called here.
        EXPECT_EQ(status.pieces.front(), QByteArray(4, '\0'));
        EXPECT_TRUE(status.complete);
        EXPECT_TRUE(status.text.isEmpty());
    } else if (name == "Noise") {
        ASSERT_TRUE(status.complete);
        EXPECT_EQ(status.value()["version"], 5000);
        // One Modbus notification is expected for each piece of the answer, and the answer itself
        // must still come out whole.
        EXPECT_EQ(status.modbusNotifications, int(status.pieces.size()));
        // Only what a central enabled is notified to it.
        BleProbe rpcOnly(port);
        // The steps are made one by one because link() would subscribe to the Modbus
        // characteristic too.
        ASSERT_EQ(rpcOnly.request("connect", {{"address", kFirstAddress}})["ok"], true);
        ASSERT_EQ(rpcOnly.request("subscribe", {{"uuid", kRpcUuid}})["ok"], true);
        const auto quiet = rpcOnly.rpc("getStatus");
        ASSERT_TRUE(quiet.complete);
        EXPECT_EQ(quiet.modbusNotifications, 0);
    } else if (name == "CloseMidAnswer") {
        EXPECT_TRUE(status.linkLost);
        EXPECT_FALSE(status.complete);
        ASSERT_FALSE(status.pieces.empty());
        EXPECT_GE(status.pieces.front().size(), 5); // the length and some text came
        EXPECT_TRUE(central->waitClosed());
        // A new link answers again.
        EXPECT_EQ(linked()->rpc("getIoStatus").value().contains("din"), true);
    } else if (name == "Delay") {
        ASSERT_TRUE(status.complete);
        EXPECT_EQ(status.value()["version"], 5000);
        // This matches the 400 ms given to the Delay case below. There is just a lower bound, so a
        // slow machine doesn't fail the test.
        EXPECT_GE(clock.elapsed(), 400);
    } else {
        FAIL() << "no check for " << name;
    }
}

// The last argument names the tests after their cases, as in .../Noise, in place of a number.
// GoogleTest accepts letters, digits and underscores there, which limits what a case may be
// called.
INSTANTIATE_TEST_SUITE_P(Faults, BleFaultTest,
                         ::testing::Values(FaultCase{"ShortFirst", {"--ble-fault-short-first"}},
                                           FaultCase{"ZeroLength", {"--ble-fault-zero-length"}},
                                           FaultCase{"Noise", {"--ble-fault-noise"}},
                                           FaultCase{"CloseMidAnswer",
                                                     {"--ble-fault-close-mid-answer"}},
                                           FaultCase{"Delay", {"--ble-delay-ms", "400"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BleTest, FaultCountLimitsTheFaultsToTheFirstRequests) {
    // No method is named, so a request for any method can use up the count. The two requests come
    // from different centrals: the first takes the single fault and the second is answered
    // normally, so the count belongs to the front end and not to a connection.
    start({"--ble-fault-close-mid-answer", "--fault-count", "1"});
    EXPECT_TRUE(linked()->rpc("getStatus").linkLost);
    EXPECT_EQ(linked()->rpc("getStatus").value()["version"], 5000);
}

TEST_F(BleTest, ARestartLosesTheLinkAndThePeripheralComesBackWithItsNewVersion) {
    start({"--restart-ms", "300", "--install-ms", "300"});
    const QByteArray image = ImageServer::imageWithVersion(5021, 5000);
    ImageServer server(image, {});
    auto central = linked();
    // The empty object means that the update was accepted, not that it is done; the download goes
    // on after the answer.
    EXPECT_EQ(central->rpc("startOta", {{"url", server.url().toStdString()}}).value(),
              Json::object());
    // The device restarts once the image is in: the link is lost.
    EXPECT_TRUE(central->waitClosed(20000));
    // Connected again once it advertises again.
    BleProbe again(port);
    bool linkedAgain = false;
    // Connecting is refused until the peripheral is back, while the connection to the radio stays
    // open for another try. Up to 100 tries with 50 ms between them give about 5 seconds, against
    // a restart set to 300 ms.
    for (int i = 0; i < 100 && !linkedAgain; ++i) {
        linkedAgain = again.request("connect", {{"address", kFirstAddress}}).value("ok", false);
        if (!linkedAgain)
            QThread::msleep(50);
    }
    ASSERT_TRUE(linkedAgain);
    ASSERT_TRUE(again.request("subscribe", {{"uuid", kRpcUuid}}).value("ok", false));
    // The other tests see version 5000, so 5021 shows that the device now runs the image it was
    // served.
    EXPECT_EQ(again.rpc("getStatus").value()["version"], 5021);
}

TEST(BleCommandLine, PrintsItsLineAfterTheHttpOneWithTheRealPort) {
    SimProcess sim({"--ble", "127.0.0.1:0", "--ble-count", "2"});
    ASSERT_NE(sim.port(), 0);
    const quint16 port = radioPort(sim);
    ASSERT_NE(port, 0);
    // Both ports have been read by now, so both lines are already in the output and can be
    // compared by position.
    const QList<QByteArray> lines = sim.standardOutput().split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("nodeq-sim: HTTP API on "));
    EXPECT_EQ(lines[1], "nodeq-sim: Bluetooth LE radio on 127.0.0.1:" + QByteArray::number(port) +
                            " (2 peripherals)");
    // Connecting shows that the printed port is the one the radio really listens on.
    BleProbe central(port);
    EXPECT_TRUE(central.connected());
}

TEST(BleCommandLine, RefusesWrongBluetoothOptions) {
    // Wrong in turn: an address without a port, an unusable host, peripheral counts of 0 and 65,
    // piece sizes of 3 and 513, a device address that is too short or has the wrong separators, an
    // empty name and a negative delay. The last two give Bluetooth options without --ble.
    const QStringList cases[] = {
        {"--ble", "127.0.0.1"},
        {"--ble", "nowhere:0"},
        {"--ble", "127.0.0.1:0", "--ble-count", "0"},
        {"--ble", "127.0.0.1:0", "--ble-count", "65"},
        {"--ble", "127.0.0.1:0", "--ble-mtu", "3"},
        {"--ble", "127.0.0.1:0", "--ble-mtu", "513"},
        {"--ble", "127.0.0.1:0", "--ble-address", "4E:51:53:00:00"},
        {"--ble", "127.0.0.1:0", "--ble-address", "4E-51-53-00-00-01"},
        {"--ble", "127.0.0.1:0", "--ble-name", ""},
        {"--ble", "127.0.0.1:0", "--ble-delay-ms", "-1"},
        {"--http", "127.0.0.1:0", "--ble-name", "x"},
        {"--http", "127.0.0.1:0", "--ble-fault-noise"},
    };
    for (const QStringList& args : cases) {
        QByteArray out, err;
        // A password is added to each so that its absence can't be the reason for the refusal.
        // Status 2 stands for wrong options, and the empty standard output shows that no listening
        // line was printed.
        EXPECT_EQ(SimProcess::runToEnd(args + QStringList{"--password", "x"}, &out, &err), 2)
            << args.join(' ').toStdString();
        EXPECT_TRUE(out.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(err.startsWith("nodeq-sim: ")) << err.toStdString();
    }
}

TEST(BleCommandLine, AnAddressInUseIsReported) {
    SimProcess first({"--ble", "127.0.0.1:0"});
    const quint16 port = radioPort(first);
    ASSERT_NE(port, 0);
    QByteArray out, err;
    // The first simulator holds the port until the end of the test, so the second can't bind it.
    // The options themselves are fine, hence status 1 and not the 2 of a wrong command line.
    EXPECT_EQ(SimProcess::runToEnd(
                  {"--ble", "127.0.0.1:" + QString::number(port), "--password", "x"}, &out, &err),
              1);
    EXPECT_TRUE(err.contains("cannot listen")) << err.toStdString();
}

} // namespace
