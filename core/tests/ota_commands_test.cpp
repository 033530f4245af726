#include "async/deadline.h"
#include "bridge/event_hub.h"
#include "scripted_http_server.h"
#include "test_registry.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace ostrel;
using test::invokeNow;
using test::jsonAnswer;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;

namespace {

// The cast keeps bytes above 127 positive where char is signed: a char of -1 goes in as 255. "abc"
// becomes [97,98,99].
Json bytesOf(const QByteArray& data) {
    Json bytes = Json::array();
    for (char c : data)
        bytes.push_back(std::uint8_t(c));
    return bytes;
}

// rtu_ota_from_file with a 3-byte image named rtu.bin.
Outcome sendSmallImage(CoreServices& core, const std::string& host) {
    return invokeNow(
        core.registry(), "rtu_ota_from_file",
        {{"host", host}, {"token", "t"}, {"fileBytes", bytesOf("abc")}, {"fileName", "rtu.bin"}});
}

// A device that, told to update, downloads the image from the URL it got.
struct UpdatingDevice {
    // On port 80 of its own loopback address: the update finds the way to "{host}:80".
    UpdatingDevice(const char* address, const char* otaAnswer, bool download = true,
                   quint16 port = 80)
        : UpdatingDevice(address, jsonAnswer(200, otaAnswer), download, port) {}
    UpdatingDevice(const char* address, ScriptedAnswer otaAnswer, bool download = true,
                   quint16 port = 80)
        : server(
              [this, otaAnswer, download](const HttpRequest& request) {
                  if (request.path == "/api/v1/ota") {
                      url = QString::fromStdString(Json::parse(request.body.toStdString())["url"]);
                      if (download) {
                          QTimer::singleShot(10, [this] {
                              QNetworkReply* reply = client.get(QNetworkRequest(QUrl(url)));
                              QObject::connect(reply, &QNetworkReply::finished, [this, reply] {
                                  downloaded = reply->readAll();
                                  reply->deleteLater();
                              });
                          });
                      }
                  }
                  return otaAnswer;
              },
              QHostAddress(QString::fromLatin1(address)), port) {
        EXPECT_TRUE(server.listening);
    }
    QNetworkAccessManager client;
    ScriptedHttpServer server;
    QString url;
    QByteArray downloaded;
};

TEST(OtaFromFile, TellsTheDeviceAndServesItTheImage) {
    UpdatingDevice device("127.0.0.8", R"({"ok":true})");
    auto core = test::makeCore();
    std::vector<Json> events;
    // Connected before the command starts, so that the first progress event is not lost.
    QObject::connect(&core->events(), &EventHub::eventEmitted,
                     [&events](const QString& name, const QString& payload) {
                         EXPECT_EQ(name, "ota-progress");
                         events.push_back(Json::parse(payload.toStdString()));
                     });
    const QByteArray image(10000, 'i');
    Outcome o = invokeNow(core->registry(), "rtu_ota_from_file",
                          {{"host", device.server.host()},
                           {"token", "t"},
                           {"fileBytes", bytesOf(image)},
                           {"fileName", "eth.bin"}});
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.result.is_null());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{32}/eth\\.bin$"))
            .match(device.url)
            .hasMatch())
        << device.url.toStdString();
    // The command may finish before the client has reported its reply as finished. This gives it
    // up to 100 waits of 10 ms, about 1 s, with the event loop running.
    for (int i = 0; i < 100 && device.downloaded.isEmpty(); ++i)
        QCoro::waitFor(sleepFor(10));
    EXPECT_EQ(device.downloaded, image);
    // Progress is cumulative, in steps of 4096 bytes with a shorter last one: 4096, 8192, then the
    // remaining 1808 to reach 10000.
    EXPECT_EQ(events, (std::vector<Json>{{{"sent", 4096}, {"total", 10000}},
                                         {{"sent", 8192}, {"total", 10000}},
                                         {{"sent", 10000}, {"total", 10000}}}));
}

// The device's own "no" ends the update at once, at the real delivery limit: it will not
// come for the image, and nothing is left listening.
TEST(OtaFromFile, RefusalOfTheCommandFailsAtOnceWithTheDevicesText) {
    for (const char* answer :
         {R"({"ok":false,"error":"URL de firmware inválida"})", R"({"ok":false})"}) {
        UpdatingDevice device("127.0.0.9", answer, false);
        auto core = test::makeCore();
        ASSERT_EQ(core->rtuHttp().deliveryLimitMs, 360000);
        Outcome o = sendSmallImage(*core, device.server.host());
        const std::string reason =
            Json::parse(answer).value("error", std::string("Error desconocido"));
        EXPECT_EQ(o.error, "El equipo rechazó la actualización: " + reason);
        ASSERT_FALSE(device.url.isEmpty());
        const QUrl url(device.url);
        QTcpSocket late;
        late.connectToHost(url.host(), quint16(url.port()));
        EXPECT_FALSE(late.waitForConnected(2000)) << "the delivery server still listens";
    }
}

// No answer to the command (the connection dropped, an answer that is no envelope): the
// device may be restarting into the download already, so the image is still served.
TEST(OtaFromFile, CommandWithoutAnswerStillDeliversTheImage) {
    const ScriptedAnswer dropped{{}, false, true};
    const ScriptedAnswer closedEarly{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"ok\"", true};
    const ScriptedAnswer notAnEnvelope = jsonAnswer(200, "<html>busy</html>");
    for (const ScriptedAnswer& answer : {dropped, closedEarly, notAnEnvelope}) {
        UpdatingDevice device("127.0.0.13", answer); // not .9: ctest runs the refusal test beside it
        auto core = test::makeCore();
        Outcome o = sendSmallImage(*core, device.server.host());
        EXPECT_TRUE(o.ok) << o.error;
        for (int i = 0; i < 100 && device.downloaded.isEmpty(); ++i)
            QCoro::waitFor(sleepFor(10));
        EXPECT_EQ(device.downloaded, "abc");
    }
}

TEST(OtaFromFile, DeviceThatNeverDownloads) {
    // Accepts the command and records the URL but starts no download, so the command runs into its
    // delivery limit.
    UpdatingDevice device("127.0.0.10", R"({"ok":true})", false);
    auto core = test::makeCore();
    core->rtuHttp().deliveryLimitMs = 300; // the 6 minutes, shortened; the text stays
    Outcome o = sendSmallImage(*core, device.server.host());
    EXPECT_EQ(o.error, "Timeout: el equipo no descargó el firmware en 6 minutos");
}

// Real limit: a device that never comes for the image is given the whole 6 minutes, and
// everything is closed afterwards (the listener refuses connections).
TEST(OtaFromFile, DeliveryLimitIsSixMinutes) {
    UpdatingDevice device("127.0.0.11", R"({"ok":true})", false);
    auto core = test::makeCore();
    // Checked before the wait, so a changed default fails at once and not after minutes. 6 * 60 *
    // 1000 = 360000 ms.
    ASSERT_EQ(core->rtuHttp().deliveryLimitMs, 360000);
    QElapsedTimer clock;
    clock.start();
    Outcome o = sendSmallImage(*core, device.server.host());
    EXPECT_EQ(o.error, "Timeout: el equipo no descargó el firmware en 6 minutos");
    EXPECT_GE(clock.elapsed(), 360000);
    // An empty URL has port -1, which would turn into 65535 below, and a refused connection there
    // would prove nothing about the delivery server.
    ASSERT_FALSE(device.url.isEmpty());
    const QUrl url(device.url);
    QTcpSocket late;
    late.connectToHost(url.host(), quint16(url.port()));
    EXPECT_FALSE(late.waitForConnected(2000)) << "the delivery server still listens";
}

// A device reached on another port ("{address}:{port}", as every other device command takes
// it) is told the URL on that port and downloads from the address that faces its host part.
TEST(OtaFromFile, HostWithItsOwnPortIsReachedThroughItsHostPart) {
    UpdatingDevice device("127.0.0.12", R"({"ok":true})", true, 8080);
    ASSERT_EQ(device.server.host(), "127.0.0.12:8080");
    auto core = test::makeCore();
    Outcome o = sendSmallImage(*core, device.server.host());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(device.url.startsWith(QStringLiteral("http://127.0.0.1:")))
        << device.url.toStdString();
    for (int i = 0; i < 100 && device.downloaded.isEmpty(); ++i)
        QCoro::waitFor(sleepFor(10));
    EXPECT_EQ(device.downloaded, QByteArray("abc"));
}

// What is not a host fails before the delivery server opens; a name that resolves to no
// address fails in the address step.
TEST(OtaFromFile, HostThatNamesNoAddressCannotBeReached) {
    auto core = test::makeCore();
    for (const std::string host : {"[::1", ":8080", "[::1]x"}) {
        Outcome o = sendSmallImage(*core, host);
        EXPECT_EQ(o.error, "Dirección de equipo inválida: " + host);
    }
    Outcome o = sendSmallImage(*core, "nodeq.invalid");
    EXPECT_EQ(o.error.rfind("No se puede alcanzar nodeq.invalid: ", 0), 0u) << o.error;
}

TEST(PackagedImage, ReadsTheImageBesideTheExecutable) {
    auto core = test::makeCore();
    Outcome o = invokeNow(core->registry(), "rtu_read_build_bin", Json::object());
    ASSERT_TRUE(o.ok) << o.error;
    // Must hold before get_binary, which throws on any other JSON type.
    ASSERT_TRUE(o.result.is_binary());
    const auto& bytes = o.result.get_binary();
    // Also guards the seven-byte range read below.
    ASSERT_GE(bytes.size(), 9u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "NODEQFW");
}

} // namespace
