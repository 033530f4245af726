#include "bt_client/sim_ble_central.h"

#include "async/deadline.h"
#include "bridge/json_chars.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <map>
#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using Json = nlohmann::json;

constexpr int kTcpConnectLimitMs = 10000;
// 1 << 20 is 1,048,576 bytes. The limit applies to the unfinished rest of the input, not to lines
// that are already complete.
constexpr qsizetype kMaxLineBytes = 1 << 20;

const char* const kLinkClosed = "Conexión con el simulador BLE cerrada";
const char* const kBadAnswer = "Respuesta inválida del simulador BLE";
const char* const kNotConnected = "Periférico BLE no conectado";

struct SocketDeleter {
    void operator()(QTcpSocket* socket) const {
        // Comes first because abort() can emit signals whose handlers use the SimLink that is
        // giving up the socket.
        socket->disconnect();
        socket->abort();
        socket->deleteLater();
    }
};

// A request waiting for its reply.
struct PendingReply {
    // Set on success only; if it is empty after the wake, error holds the reason.
    std::optional<Json> reply;
    std::string error;
    WakeSignal wake;
};

// Queued, so that the waiting coroutine does not run inside a socket signal or in the middle of
// readLines().
void wakeSoon(const std::shared_ptr<PendingReply>& pending) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [pending] { pending->wake.fire(); }, Qt::QueuedConnection);
}

// One TCP connection to the simulator: requests with ids and their replies, events.
class SimLink : public std::enable_shared_from_this<SimLink> {
public:
    SimLink(QString host, quint16 port) : host_(std::move(host)), port_(port) {}
    ~SimLink() { close(kLinkClosed); }

    QCoro::Task<BleStatus> open() {
        // Holds the link across the wait, so the raw this in the handlers stays valid even if the
        // caller lets go.
        auto self = shared_from_this();
        auto pending = std::make_shared<PendingReply>();
        socket_.reset(new QTcpSocket());
        QTcpSocket* socket = socket_.get();
        QObject::connect(socket, &QTcpSocket::connected, socket, [this, socket, pending] {
            open_ = true;
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // An empty JSON value is enough to mark the attempt as settled; a socket error after
            // this point closes the link instead of failing open().
            pending->reply = Json();
            wakeSoon(pending);
        });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, socket, pending] {
            if (!pending->reply) {
                pending->error = "Simulador BLE " + host_.toStdString() + ":" +
                                 std::to_string(port_) + ": " + socket->errorString().toStdString();
                wakeSoon(pending);
                return;
            }
            close(kLinkClosed);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this] { close(kLinkClosed); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this] { readLines(); });
        socket->connectToHost(host_, port_);
        const bool inTime = co_await waitUntilFiredOr(pending->wake, kTcpConnectLimitMs);
        // Tested before the time limit, so a connection made just as the limit ran out still
        // counts.
        if (pending->reply) {
            if (open_)
                co_return std::nullopt;
            co_return kLinkClosed; // connected, then lost at once
        }
        // The deleter aborts the attempt at once. Nothing queued is lost, because request() writes
        // nothing until open_ is set.
        socket_.reset();
        if (!inTime) {
            co_return "Simulador BLE " + host_.toStdString() + ":" + std::to_string(port_) +
                ": tiempo de conexión agotado";
        }
        co_return pending->error;
    }

    // Sends one operation and waits for its reply: the reply's members, or its error text.
    QCoro::Task<BleResult<Json>> request(Json message) {
        // There is no time limit here: a request ends by its reply or by close(). The reference to
        // self keeps the link alive until then.
        auto self = shared_from_this();
        if (!open_)
            co_return BleResult<Json>::fail(kLinkClosed);
        // Ids start at 1 and are not reused on a link, so replies may arrive in any order.
        const qint64 id = nextId_++;
        message["id"] = id;
        auto pending = std::make_shared<PendingReply>();
        pending_[id] = pending;
        // The compact form escapes newlines inside strings, so a message stays on one line. The
        // replace handler substitutes invalid UTF-8, for which the default handler would throw.
        socket_->write(QByteArray::fromStdString(
            message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"));
        co_await pending->wake.wait();
        if (!pending->reply)
            co_return BleResult<Json>::fail(pending->error);
        co_return BleResult<Json>::ok(std::move(*pending->reply));
    }

    bool isOpen() const { return open_; }

    // Ends the link: waiting requests fail with `why`, notification streams end. The
    // socket sends what is queued, then closes; it goes away later, never inside its own
    // signal.
    void close(const std::string& why) {
        // close() may be called repeatedly: the first call takes out the pending map and the
        // socket, so a later one finds no request to fail and no socket to close.
        open_ = false;
        for (auto& [id, pending] : std::exchange(pending_, {})) {
            pending->error = why;
            wakeSoon(pending);
        }
        streams.closeAll();
        // Released, not reset: the deleter would abort the socket and lose the bytes still queued.
        if (QTcpSocket* socket = socket_.release()) {
            // Cuts the handlers that capture this, because the socket may outlive the link.
            socket->disconnect();
            socket->disconnectFromHost();
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                socket->deleteLater();
            } else {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // Bounds the wait for a peer that does not finish closing to 2 seconds. The socket
                // is the timer's context, so if it is deleted earlier the timer has no effect.
                QTimer::singleShot(2000, socket, &QObject::deleteLater);
            }
        }
    }

    BleStreamFanout streams;

private:
    void readLines() {
        if (!socket_)
            return;
        // A read may end in the middle of a line or hold several. Complete lines are handled in
        // order and the rest stays for the next read: after "{}", a newline and "{", start ends at
        // 3 and one byte remains.
        inbox_ += socket_->readAll();
        qsizetype start = 0;
        for (;;) {
            const qsizetype end = inbox_.indexOf('\n', start);
            if (end < 0)
                break;
            // Trimming accepts CR LF line ends, and lines left empty by it are skipped.
            const QByteArray line = inbox_.mid(start, end - start).trimmed();
            start = end + 1;
            if (!line.isEmpty() && !handleLine(line)) {
                close(kBadAnswer);
                return;
            }
            // A disconnected event closes the link inside handleLine(); lines behind it are not
            // handled.
            if (!open_)
                return;
        }
        inbox_.remove(0, start);
        if (inbox_.size() > kMaxLineBytes)
            close(kBadAnswer);
    }

    // False means that the line breaks the protocol, and it ends the link. An operation that
    // merely failed returns true and affects only its own request.
    bool handleLine(const QByteArray& line) {
        // With exceptions turned off, a parse error yields a discarded value, which the object
        // check then refuses.
        Json message = Json::parse(line.toStdString(), nullptr, false);
        if (!message.is_object())
            return false;
        if (message.contains("event")) {
            const Json& event = message["event"];
            if (event == "notify") {
                if (!message.contains("uuid") || !message["uuid"].is_string() ||
                    !message.contains("data") || !message["data"].is_string())
                    return false;
                const QBluetoothUuid uuid = parseBleUuid(message["uuid"].get<std::string>());
                if (uuid.isNull())
                    return false;
                // Aborting on errors refuses damaged data, where the default decoding would skip
                // the invalid characters and deliver altered bytes.
                auto decoded = QByteArray::fromBase64Encoding(
                    QByteArray::fromStdString(message["data"].get<std::string>()),
                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return false;
                streams.push(uuid, *decoded);
            } else if (event == "disconnected") {
                close(kLinkClosed);
            }
            return true; // unknown events are ignored
        }
        if (!message.contains("id") || !message["id"].is_number_integer())
            return false;
        auto it = pending_.find(message["id"].get<qint64>());
        if (it == pending_.end())
            return true; // a reply nobody waits for
        // Copied before erase(), which destroys the map's own reference.
        auto pending = it->second;
        pending_.erase(it);
        const auto ok = message.find("ok");
        // Success needs a boolean true: a missing ok or one of another type counts as failure. An
        // error that is not a string is replaced by kBadAnswer.
        if (ok != message.end() && ok->is_boolean() && ok->get<bool>()) {
            pending->reply = std::move(message);
        } else {
            const Json error = message.value("error", Json());
            pending->error = error.is_string() ? error.get<std::string>() : kBadAnswer;
        }
        wakeSoon(pending);
        return true;
    }

    QString host_;
    quint16 port_;
    std::unique_ptr<QTcpSocket, SocketDeleter> socket_;
    std::map<qint64, std::shared_ptr<PendingReply>> pending_;
    qint64 nextId_ = 1;
    QByteArray inbox_;
    bool open_ = false;
};

// The index is the bit number, in the order of Qt's own property flags, so both kinds of central
// give equal masks: read is bit 1 and notify bit 4, together 2 + 16 = 18.
const char* const kPropertyNames[] = {"broadcast", "read",   "write_without_response",
                                      "write",     "notify", "indicate"};

// Strict about structure but lenient about property names: an unknown name sets no bit, while a
// bad uuid or descriptor rejects the whole entry.
std::optional<BleCharacteristic> characteristicFrom(const Json& entry,
                                                    const QBluetoothUuid& service) {
    // contains() has to come before the lookup, because operator[] on a const object requires the
    // key to exist.
    if (!entry.is_object() || !entry.contains("uuid") || !entry["uuid"].is_string())
        return std::nullopt;
    BleCharacteristic c;
    c.uuid = parseBleUuid(entry["uuid"].get<std::string>());
    c.service = service;
    if (c.uuid.isNull())
        return std::nullopt;
    const Json properties = entry.value("properties", Json::array());
    if (!properties.is_array())
        return std::nullopt;
    for (const Json& name : properties) {
        for (int bit = 0; bit < 6; ++bit) {
            if (name == kPropertyNames[bit])
                c.properties |= 1u << bit;
        }
    }
    const Json descriptors = entry.value("descriptors", Json::array());
    if (!descriptors.is_array())
        return std::nullopt;
    for (const Json& d : descriptors) {
        const QBluetoothUuid uuid =
            d.is_string() ? parseBleUuid(d.get<std::string>()) : QBluetoothUuid();
        if (uuid.isNull())
            return std::nullopt;
        c.descriptors.push_back(uuid);
    }
    return c;
}

// Keeps the scan entry as received and opens a connection of its own, so it does not depend on the
// adapter that listed it. link_ is set only after the simulator has accepted the connect
// operation.
class SimPeripheral : public BlePeripheral {
public:
    SimPeripheral(QString host, quint16 port, Json entry)
        : host_(std::move(host)), port_(port), entry_(std::move(entry)) {}
    ~SimPeripheral() override {
        // Closed explicitly, since a suspended operation may hold another reference that would
        // keep the link open.
        if (link_)
            link_->close(kLinkClosed);
    }

    BleResult<BlePeripheralProperties> properties() const override {
        // The address is checked here and not while listing, so a malformed one affects this
        // peripheral alone and not the whole scan result.
        const Json address = entry_.value("address", Json());
        std::optional<std::uint64_t> bits;
        if (address.is_string())
            bits = parseBleAddress(address.get<std::string>());
        if (!bits)
            return BleResult<BlePeripheralProperties>::fail(
                "Propiedades del periférico no disponibles");
        BlePeripheralProperties p;
        p.address = *bits;
        const Json name = entry_.value("name", Json());
        if (name.is_string())
            p.localName = name.get<std::string>();
        return BleResult<BlePeripheralProperties>::ok(std::move(p));
    }

    QCoro::Task<BleStatus> connect() override {
        if (link_ && link_->isOpen())
            co_return std::nullopt; // already connected
        // Built in a local variable: a failed attempt leaves link_ and the known characteristics
        // as they were.
        auto link = std::make_shared<SimLink>(host_, port_);
        if (auto error = co_await link->open())
            co_return error;
        Json op = {{"op", "connect"}, {"address", entry_.value("address", Json())}};
        auto reply = co_await link->request(std::move(op));
        if (!reply) {
            link->close(kLinkClosed);
            co_return reply.error;
        }
        // A link found here has either ended already or comes from another connect() that
        // completed during the waits above.
        if (link_)
            link_->close(kLinkClosed);
        link_ = link;
        // Results from an earlier link do not carry over; discoverServices() has to run again.
        characteristics_.clear();
        co_return std::nullopt;
    }

    QCoro::Task<BleStatus> disconnect() override {
        // No operation is sent for this: the simulator sees only the connection closing.
        if (auto link = std::exchange(link_, nullptr))
            link->close(kLinkClosed);
        characteristics_.clear();
        co_return std::nullopt;
    }

    QCoro::Task<BleStatus> discoverServices() override {
        // The local reference keeps this link alive during the wait even if disconnect() clears
        // link_ meanwhile.
        auto link = link_;
        if (!link || !link->isOpen())
            co_return kNotConnected;
        Json op = {{"op", "discover"}};
        auto reply = co_await link->request(std::move(op));
        if (!reply)
            co_return reply.error;
        const Json services = reply.value->value("services", Json());
        if (!services.is_array())
            co_return kBadAnswer;
        // Collected aside, so one malformed service or characteristic gives kBadAnswer and the
        // previous list stays in place.
        std::vector<BleCharacteristic> found;
        for (const Json& service : services) {
            if (!service.is_object() || !service.contains("uuid") || !service["uuid"].is_string())
                co_return kBadAnswer;
            const QBluetoothUuid serviceUuid = parseBleUuid(service["uuid"].get<std::string>());
            const Json list = service.value("characteristics", Json::array());
            if (serviceUuid.isNull() || !list.is_array())
                co_return kBadAnswer;
            for (const Json& entry : list) {
                auto c = characteristicFrom(entry, serviceUuid);
                if (!c)
                    co_return kBadAnswer;
                found.push_back(std::move(*c));
            }
        }
        characteristics_ = std::move(found);
        co_return std::nullopt;
    }

    std::vector<BleCharacteristic> characteristics() const override { return characteristics_; }

    QCoro::Task<BleStatus> enableNotifications(BleCharacteristic characteristic) override {
        auto link = link_;
        if (!link || !link->isOpen())
            co_return kNotConnected;
        // The service is not sent, so the simulator has only the uuid to identify the
        // characteristic.
        Json op = {{"op", "subscribe"}, {"uuid", bleUuidText(characteristic.uuid)}};
        auto reply = co_await link->request(std::move(op));
        if (!reply)
            co_return reply.error;
        co_return std::nullopt;
    }

    QCoro::Task<BleStatus> writeWithResponse(BleCharacteristic characteristic,
                                             QByteArray value) override {
        auto link = link_;
        if (!link || !link->isOpen())
            co_return kNotConnected;
        // Base64 turns arbitrary bytes into text that JSON can carry, at 4 characters for each
        // started group of 3 bytes: 512 bytes become 684 characters.
        Json op = {{"op", "write"},
                   {"uuid", bleUuidText(characteristic.uuid)},
                   {"data", value.toBase64().toStdString()}};
        auto reply = co_await link->request(std::move(op));
        if (!reply)
            co_return reply.error;
        co_return std::nullopt;
    }

    QCoro::Task<BleResult<std::shared_ptr<BleNotificationStream>>> notifications() override {
        using R = BleResult<std::shared_ptr<BleNotificationStream>>;
        if (!link_ || !link_->isOpen())
            co_return R::fail(kNotConnected);
        // The stream belongs to the current link and ends with it, so a new connection needs a new
        // stream.
        co_return R::ok(link_->streams.open());
    }

private:
    QString host_;
    quint16 port_;
    Json entry_;
    std::shared_ptr<SimLink> link_;
    std::vector<BleCharacteristic> characteristics_;
};

// Shares ownership of the listing connection, which is therefore not destroyed while one of its
// adapters exists.
class SimAdapter : public BleAdapter {
public:
    SimAdapter(std::shared_ptr<SimLink> link, QString host, quint16 port)
        : link_(std::move(link)), host_(std::move(host)), port_(port) {}

    QCoro::Task<BleStatus> startScan(std::vector<QBluetoothUuid> services) override {
        Json filter = Json::array();
        // An empty filter goes out as an empty list; the matching itself is left to the simulator.
        for (const QBluetoothUuid& uuid : services)
            filter.push_back(bleUuidText(uuid));
        Json op = {{"op", "scan_start"}, {"services", std::move(filter)}};
        auto reply = co_await link_->request(std::move(op));
        if (!reply)
            co_return reply.error;
        co_return std::nullopt;
    }

    QCoro::Task<BleStatus> stopScan() override {
        Json op = {{"op", "scan_stop"}};
        auto reply = co_await link_->request(std::move(op));
        if (!reply)
            co_return reply.error;
        co_return std::nullopt;
    }

    QCoro::Task<BleResult<BlePeripheralList>> peripherals() override {
        using R = BleResult<BlePeripheralList>;
        Json op = {{"op", "peripherals"}};
        auto reply = co_await link_->request(std::move(op));
        if (!reply)
            co_return R::fail(reply.error);
        const Json list = reply.value->value("peripherals", Json());
        if (!list.is_array())
            co_return R::fail(kBadAnswer);
        BlePeripheralList result;
        for (const Json& entry : list) {
            if (!entry.is_object())
                co_return R::fail(kBadAnswer);
            // Receives the host and port, not link_, because connect() opens a separate
            // connection.
            result.push_back(std::make_shared<SimPeripheral>(host_, port_, entry));
        }
        co_return R::ok(std::move(result));
    }

private:
    std::shared_ptr<SimLink> link_;
    QString host_;
    quint16 port_;
};

class SimCentral : public BleCentral {
public:
    SimCentral(QString host, quint16 port) : host_(std::move(host)), port_(port) {}

    QCoro::Task<BleResult<BleAdapterList>> adapters() override {
        using R = BleResult<BleAdapterList>;
        auto link = std::make_shared<SimLink>(host_, port_);
        if (auto error = co_await link->open())
            co_return R::fail(*error);
        Json op = {{"op", "adapters"}};
        auto reply = co_await link->request(std::move(op));
        if (!reply)
            co_return R::fail(reply.error);
        const Json list = reply.value->value("adapters", Json());
        if (!list.is_array())
            co_return R::fail(kBadAnswer);
        BleAdapterList result;
        // Only the number of entries is used: three entries give three adapters on one link. With
        // none, the link loses its last owner on return and closes.
        for (std::size_t i = 0; i < list.size(); ++i)
            result.push_back(std::make_shared<SimAdapter>(link, host_, port_));
        co_return R::ok(std::move(result));
    }

private:
    QString host_;
    quint16 port_;
};

// Carries an error known before any connection to the adapters() call, where it appears as an
// ordinary failure.
class FailingCentral : public BleCentral {
public:
    explicit FailingCentral(std::string error) : error_(std::move(error)) {}
    QCoro::Task<BleResult<BleAdapterList>> adapters() override {
        co_return BleResult<BleAdapterList>::fail(error_);
    }

private:
    std::string error_;
};

} // namespace

bool parseBleSimTarget(const QString& text, QString* host, quint16* port) {
    // The last colon marks the port, so an IPv6 host needs brackets: "[::1]:7000" gives "::1" and
    // 7000, while "::1:7000" is refused.
    const qsizetype colon = text.lastIndexOf(u':');
    // Refuses a text without a colon (-1) as well as one with nothing before it (0).
    if (colon <= 0)
        return false;
    QString h = text.left(colon);
    if (h.startsWith(u'[') && h.endsWith(u']'))
        h = h.mid(1, h.size() - 2);
    bool ok = false;
    const uint p = text.mid(colon + 1).toUInt(&ok);
    // The outputs are written only after this check, so a refused text leaves the caller's
    // variables unchanged.
    if (!ok || p == 0 || p > 65535 || h.isEmpty() || (h.contains(u':') && !text.startsWith(u'[')))
        return false;
    *host = h;
    *port = quint16(p);
    return true;
}

BleCentralFactory simBleCentralFactory(const QString& host, quint16 port) {
    // The lambda owns copies of both values, so the factory can outlive the arguments.
    return [host, port]() -> std::shared_ptr<BleCentral> {
        return std::make_shared<SimCentral>(host, port);
    };
}

BleCentralFactory failingBleCentralFactory(std::string error) {
    return [error]() -> std::shared_ptr<BleCentral> {
        return std::make_shared<FailingCentral>(error);
    };
}

std::optional<std::uint64_t> parseBleAddress(const std::string& text) {
    if (text.size() != 17)
        return std::nullopt;
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) {
        const int hi = hexDigitValue(text[i * 3]);
        const int lo = hexDigitValue(text[i * 3 + 1]);
        if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':'))
            return std::nullopt;
        bits = (bits << 8) | std::uint64_t(hi * 16 + lo);
    }
    return bits;
}

QBluetoothUuid parseBleUuid(const std::string& text) {
    if (text.size() == 4) {
        int value = 0;
        for (char c : text) {
            const int d = hexDigitValue(c);
            if (d < 0)
                return QBluetoothUuid();
            value = value * 16 + d;
        }
        return QBluetoothUuid(quint16(value));
    }
    if (text.size() != 36)
        return QBluetoothUuid();
    return QBluetoothUuid(QUuid::fromString(QString::fromStdString(text)));
}

// Writes the long form even for a short uuid: 0xABF2 becomes
// "0000abf2-0000-1000-8000-00805f9b34fb", which parseBleUuid() reads back as the same value.
std::string bleUuidText(const QBluetoothUuid& uuid) {
    return uuid.toString(QUuid::WithoutBraces).toLower().toStdString();
}

} // namespace ostrel
