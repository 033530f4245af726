/*
 * Plays the radio's side of a line-based JSON protocol on a local TCP port, so tests can drive a
 * BLE client without hardware. Each connection gets a shared Session; incoming bytes are split
 * into lines, each line is handled as one operation, and writes are gathered into length-prefixed
 * requests. A complete request goes to respond, whose steps are then played back as notifications,
 * pauses or a lost link. A client has to connect before it discovers or subscribes, and
 * notifications reach it only after it subscribes. Everything runs on Qt signals and timers, so
 * the test must keep the event loop turning.
 */
#pragma once

// An in-process virtual radio speaking the simulator's BLE protocol (core/bt_client/README.md):
// one adapter and a few NodeQ peripherals whose behaviour tests set, with the faults a real
// device or link shows.

#include "bt_client/sim_ble_central.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace ostrel::test {

// One thing the device does after a complete request.
struct FakeStep {
    // CloseLink and AnnounceLinkLost end the sequence: steps placed after them are not played.
    enum Kind { Notify, Wait, CloseLink, AnnounceLinkLost } kind = Notify;
    quint16 characteristic = 0xABF2;
    QByteArray data;
    // Read only for Wait; the other kinds ignore it, just as data and characteristic matter only
    // to Notify.
    int ms = 0;

    static FakeStep notify(QByteArray data, quint16 characteristic = 0xABF2) {
        return {Notify, characteristic, std::move(data), 0};
    }
    static FakeStep wait(int ms) { return {Wait, 0, {}, ms}; }
    static FakeStep closeLink() { return {CloseLink, 0, {}, 0}; }
    // The "disconnected" event, leaving the TCP connection to the central to close.
    static FakeStep announceLinkLost() { return {AnnounceLinkLost, 0, {}, 0}; }
};
using FakeSteps = std::vector<FakeStep>;

// The 4-byte little-endian length of `text`, then `text`.
inline QByteArray lengthFramed(const QByteArray& text, qint64 announced = -1) {
    QByteArray frame(4, '\0');
    // A negative announced means the true size. Any other value is written as given, so a test can
    // make the prefix disagree with the text: lengthFramed("abc", 10) yields the bytes 10 0 0 0
    // and then just three characters.
    qToLittleEndian<quint32>(quint32(announced < 0 ? text.size() : announced), frame.data());
    return frame + text;
}

// `bytes` cut into notifications of the given sizes; what is left goes in a last one.
inline FakeSteps cutInto(const QByteArray& bytes, std::vector<int> sizes) {
    FakeSteps steps;
    qsizetype at = 0;
    // Ten bytes with sizes {4, 4} give notifications of 4, 4 and 2 bytes. A size reaching past the
    // end is shortened by mid, so {4, 8} gives 4 and 6 with no tail, and a further size after the
    // end adds an empty notification.
    for (int size : sizes) {
        steps.push_back(FakeStep::notify(bytes.mid(at, size)));
        at += size;
    }
    if (at < bytes.size())
        steps.push_back(FakeStep::notify(bytes.mid(at)));
    return steps;
}

class FakeBleRadio {
public:
    using Json = nlohmann::json;

    struct Device {
        Device(std::string address, std::optional<std::string> name)
            : address(std::move(address)), name(std::move(name)) {}
        std::string address;             // as advertised; empty: properties unreadable
        std::optional<std::string> name; // none: no local name
        bool modbusChar = true;          // 0xABF1
        bool rpcChar = true;             // 0xABF2
        std::string connectError;        // the connect fails with this text
        std::string subscribeError;      // enabling notifications fails with this text
    };

    // A connected session keeps a pointer to its element here, so fill this before connecting and
    // do not add or remove devices while a link is up. Fields of an element may still change, and
    // the next operation sees them.
    std::vector<Device> devices;
    int adapterCount = 1;
    std::string scanStartError;
    std::string writeError;  // every write fails with this text
    int writeAckDelayMs = 0; // each write is acknowledged after this long
    // What the device does once a request is complete; by default it answers
    // {"echo": method, "params": params} in one notification.
    std::function<FakeSteps(const QByteArray& request)> respond;

    // What the radio saw.
    std::vector<std::string> ops;     // "adapters", "connect AA:…", "subscribe 0000abf1-…", …
    std::vector<QByteArray> writes;   // every write to 0xABF2, as written
    std::vector<QByteArray> requests; // every complete request text
    // The services of the latest scan_start, stored even when scanStartError refuses that scan.
    Json scanFilter;
    // Counts sockets that closed after a successful connect operation, unless the radio itself had
    // ended or announced the end of the link.
    int linksClosedByClient = 0;

    FakeBleRadio() {
        // Port 0 lets the system pick a free port, so several radios can run side by side; read
        // the chosen one through port().
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                accept(socket);
        });
        // The request must be JSON holding method and params. For example
        // {"method":"get","params":[1]} is answered with {"echo":"get","params":[1]}, framed by
        // its length.
        respond = [](const QByteArray& request) {
            const Json r = Json::parse(request.toStdString());
            const Json answer = {{"echo", r["method"]}, {"params", r["params"]}};
            return FakeSteps{
                FakeStep::notify(lengthFramed(QByteArray::fromStdString(answer.dump())))};
        };
    }

    // Members are destroyed in reverse order, so sessions_ is gone before server_ deletes its
    // sockets. A disconnected signal raised by that deletion would otherwise erase from a map that
    // no longer exists.
    ~FakeBleRadio() {
        for (auto& [socket, session] : sessions_)
            socket->disconnect(); // the server deletes them; nothing of ours runs then
    }

    quint16 port() const { return server_.serverPort(); }
    QString target() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    // Sends a notification to every connected peripheral that enabled it.
    void notifyAll(quint16 characteristic, const QByteArray& data) {
        for (auto& [socket, session] : sessions_)
            notify(*session, characteristic, data);
    }

private:
    // State of one TCP connection. The map, the socket's handlers and pending timers share it, so
    // it can outlive its entry in sessions_.
    struct Session {
        // Turns null when the socket is deleted, and owns nothing, so the handlers stored on the
        // socket form no ownership cycle with the session.
        QPointer<QTcpSocket> socket;
        QByteArray inbox;
        const Device* device = nullptr;
        std::set<quint16> subscribed;
        QByteArray request; // text gathered so far
        // Empty between requests: the next write is then taken to begin with a length prefix.
        std::optional<quint32> expected;
        bool closedByUs = false;
    };

    static std::string uuidText(quint16 id) { return bleUuidText(QBluetoothUuid(id)); }

    void accept(QTcpSocket* socket) {
        auto session = std::make_shared<Session>();
        session->socket = socket;
        sessions_[socket] = session;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, session] {
            session->inbox += session->socket->readAll();
            // One read may carry several lines or part of one. With "A\nB" waiting, A is handled
            // and B stays in inbox until its newline arrives.
            for (qsizetype end; (end = session->inbox.indexOf('\n')) >= 0;) {
                const QByteArray line = session->inbox.left(end);
                session->inbox.remove(0, end + 1);
                handle(session, Json::parse(line.toStdString()));
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, session] {
            // A socket that never connected to a device is not a lost link, and closedByUs
            // excludes the endings the radio caused.
            if (session->device && !session->closedByUs)
                ++linksClosedByClient;
            sessions_.erase(socket);
            socket->deleteLater();
        });
    }

    void reply(Session& s, const Json& request, Json body) {
        // The client matches answers to its requests by this id, which matters because write
        // answers may come late. An ok already set by refuse is kept; otherwise the answer counts
        // as a success.
        body["id"] = request["id"];
        if (!body.contains("ok"))
            body["ok"] = true;
        if (s.socket)
            s.socket->write(QByteArray::fromStdString(body.dump() + "\n"));
    }
    void refuse(Session& s, const Json& request, const std::string& error) {
        reply(s, request, {{"ok", false}, {"error", error}});
    }

    void notify(Session& s, quint16 characteristic, const QByteArray& data) {
        if (!s.socket || !s.subscribed.contains(characteristic))
            return; // a device only notifies what was enabled
        const Json event = {{"event", "notify"},
                            {"uuid", uuidText(characteristic)},
                            {"data", data.toBase64().toStdString()}};
        s.socket->write(QByteArray::fromStdString(event.dump() + "\n"));
    }

    void handle(const std::shared_ptr<Session>& session, const Json& m) {
        // Operations are logged in ops before any configured error is checked, so tests also see
        // the attempts that were refused.
        Session& s = *session;
        const std::string op = m.value("op", "");
        if (op == "adapters") {
            ops.push_back(op);
            Json list = Json::array();
            for (int i = 0; i < adapterCount; ++i)
                list.push_back({{"name", "hci" + std::to_string(i)}});
            reply(s, m, {{"adapters", list}});
        } else if (op == "scan_start") {
            ops.push_back(op);
            scanFilter = m["services"];
            if (!scanStartError.empty())
                return refuse(s, m, scanStartError);
            reply(s, m, Json::object());
        } else if (op == "scan_stop") {
            ops.push_back(op);
            reply(s, m, Json::object());
        } else if (op == "peripherals") {
            ops.push_back(op);
            Json list = Json::array();
            for (const Device& d : devices) {
                Json entry = Json::object();
                if (!d.address.empty())
                    entry["address"] = d.address;
                if (d.name)
                    entry["name"] = *d.name;
                list.push_back(entry);
            }
            reply(s, m, {{"peripherals", list}});
        } else if (op == "connect") {
            const std::string address = m.value("address", "");
            ops.push_back("connect " + address);
            for (const Device& d : devices) {
                if (d.address != address)
                    continue;
                if (!d.connectError.empty())
                    return refuse(s, m, d.connectError);
                // Later discover and subscribe operations dereference this pointer without a
                // check, so connect must have succeeded on the same socket first.
                s.device = &d;
                return reply(s, m, Json::object());
            }
            refuse(s, m, "unknown peripheral " + address);
        } else if (op == "discover") {
            ops.push_back(op);
            // Identifiers in both forms the protocol allows.
            Json chars = Json::array();
            if (s.device->modbusChar)
                chars.push_back({{"uuid", "abf1"},
                                 {"properties", {"read", "write", "notify"}},
                                 {"descriptors", {"2902"}}});
            if (s.device->rpcChar)
                chars.push_back({{"uuid", uuidText(0xABF2)},
                                 {"properties", {"write", "notify"}},
                                 {"descriptors", {uuidText(0x2902)}}});
            const Json services = {
                {{"uuid", "180a"},
                 {"characteristics", {{{"uuid", "2a29"}, {"properties", {"read"}}}}}},
                {{"uuid", uuidText(0xABF0)}, {"characteristics", chars}}};
            reply(s, m, {{"services", services}});
        } else if (op == "subscribe") {
            const std::string uuid = m.value("uuid", "");
            ops.push_back("subscribe " + uuid);
            if (!s.device->subscribeError.empty())
                return refuse(s, m, s.device->subscribeError);
            // Stored as the 16-bit id that notify looks up, so the text form the client used for
            // the identifier makes no difference.
            s.subscribed.insert(parseBleUuid(uuid).toUInt16());
            reply(s, m, Json::object());
        } else if (op == "write") {
            const QByteArray data =
                QByteArray::fromBase64(QByteArray::fromStdString(m.value("data", "")));
            ops.push_back("write " + std::to_string(data.size()));
            writes.push_back(data);
            // A refused write appears in ops and writes but adds nothing to the request being
            // gathered.
            if (!writeError.empty())
                return refuse(s, m, writeError);
            const bool complete = gather(s, data);
            // The bytes were gathered at once, so a delayed acknowledgement cannot change their
            // order. Even a delay of 0 passes through the event loop. The lambda copies m, which
            // does not outlive this call, and using the socket as context drops the timer if the
            // socket is deleted.
            QTimer::singleShot(writeAckDelayMs, s.socket, [this, session, m, complete] {
                reply(*session, m, Json::object());
                // Played after the acknowledgement, so the client sees its last write confirmed
                // before the first notification of the answer.
                if (complete)
                    run(session, respond(requests.back()), 0);
            });
        } else if (op == "disconnect") {
            ops.push_back(op);
            // Only acknowledges: the socket stays open, and linksClosedByClient rises when the
            // client closes it.
            reply(s, m, Json::object());
        } else {
            refuse(s, m, "unknown op " + op);
        }
    }

    // Adds one write to the request being gathered; true when it completed one.
    bool gather(Session& s, const QByteArray& data) {
        QByteArray bytes = data;
        // The first write of a request must contain the whole 4-byte prefix. A 10-byte text framed
        // to 14 bytes and sent as 8 and 6 sets expected to 10 and keeps 4 bytes, then reaches 10
        // and completes. A prefix of 0 completes at once with an empty text.
        if (!s.expected) {
            s.expected = qFromLittleEndian<quint32>(bytes.constData());
            bytes.remove(0, 4);
        }
        s.request += bytes;
        if (quint32(s.request.size()) < *s.expected)
            return false;
        requests.push_back(s.request);
        s.request.clear();
        s.expected.reset();
        return true;
    }

    // Plays steps from index from. The vector is taken by value because a Wait returns to the
    // event loop and resumes from a timer that needs its own copy.
    void run(const std::shared_ptr<Session>& session, FakeSteps steps, std::size_t from) {
        for (std::size_t i = from; i < steps.size(); ++i) {
            const FakeStep& step = steps[i];
            if (!session->socket)
                return;
            switch (step.kind) {
            case FakeStep::Notify:
                notify(*session, step.characteristic, step.data);
                // Hands the bytes to the system now instead of leaving them buffered until the
                // event loop next turns.
                session->socket->flush();
                break;
            case FakeStep::Wait:
                // With steps notify, wait 50, notify, the wait at index 1 schedules a new run from
                // index 2 and this one returns.
                QTimer::singleShot(step.ms, session->socket,
                                   [this, session, steps, i] { run(session, steps, i + 1); });
                return;
            case FakeStep::AnnounceLinkLost:
                session->closedByUs = true;
                session->socket->write("{\"event\":\"disconnected\"}\n");
                return;
            case FakeStep::CloseLink:
                // Set before disconnectFromHost, which can emit disconnected before it returns;
                // the handler would otherwise count this as a close by the client.
                session->closedByUs = true;
                session->socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer server_;
    // Keyed by the raw socket pointer; an entry goes when its socket disconnects, before the
    // socket is deleted.
    std::map<QTcpSocket*, std::shared_ptr<Session>> sessions_;
};

} // namespace ostrel::test
