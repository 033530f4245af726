/*
 * Turns the bytes of one TCP socket into radio operations and back. readLines cuts the stream into
 * lines, handleLine parses each and sends its reply, and runOp does the work, throwing LinkError
 * to refuse. A write feeds gather, which joins pieces into one length-prefixed RPC request and
 * leaves it in completed_; handleLine hands it to answer only after the write's own reply is out.
 * The answer becomes a plan in answers_, which calls sendAnswer when it is due. closing_ ends all
 * of this: once it is set, no further line is handled and no further plan is sent.
 */
#include "ble/ble_link.h"

#include "model/device_model.h"
#include "rpc/json_text.h"
#include "rpc/rpc_transport.h"

#include <QTcpSocket>
#include <QtEndian>
#include <algorithm>
#include <stdexcept>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

// Bounds the unfinished line kept in inbox_, so a peer that never sends a newline cannot make it
// grow without end.
constexpr qsizetype kMaxLineBytes = 1 << 20;
// Counted after base64 decoding, not on the text of the line.
constexpr qsizetype kMaxWriteBytes = 512;
// Checked against the announced length, before the request's text is collected.
constexpr quint32 kMaxRequestBytes = 1 << 20;

// A request the radio refuses; its text goes back as the reply's "error".
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string uuidMember(const Json& message) {
    const auto uuid = message.find("uuid");
    if (uuid == message.end() || !uuid->is_string())
        throw LinkError("missing uuid");
    return uuid->get<std::string>();
}

// Cuts the four digits out of the full form: 0xABF1 gives "0000abf1-0000-...", and the characters
// from index 4 are "abf1".
std::string shortUuidText(quint16 id) {
    return fullUuidText(id).substr(4, 4);
}

} // namespace

// The link owns the socket as its child, and the socket's disconnected signal in turn deletes the
// link, so both go together however the connection ends.
BleLink::BleLink(QTcpSocket* socket, BleRadio& radio, QObject* parent)
    : QObject(parent), socket_(socket), radio_(radio) {
    socket_->setParent(this);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &BleLink::readLines);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
}

// Does nothing on a link already closing, so the event goes out at most once. It is queued before
// close(), which still sends what was written earlier.
void BleLink::loseLink() {
    if (closing_)
        return;
    sendLine({{"event", "disconnected"}});
    close();
}

// Sets closing_ first: it stops the loop in readLines, which may be the caller further up the
// stack, and makes sendAnswer refuse plans. Answers still waiting are discarded, not sent.
void BleLink::close() {
    closing_ = true;
    peripheral_ = nullptr;
    answers_.clear();
    socket_->disconnectFromHost(); // what is queued goes out first
}

// Handles the complete lines and keeps the rest for the next read. With "A\nBC" in inbox_, line A
// is handled, start becomes 2, and "BC" stays. closing_ is tested before each line, so lines that
// follow a disconnect in the same read are ignored.
void BleLink::readLines() {
    inbox_ += socket_->readAll();
    qsizetype start = 0;
    for (qsizetype end; !closing_ && (end = inbox_.indexOf('\n', start)) >= 0; start = end + 1) {
        const QByteArray line = inbox_.mid(start, end - start).trimmed();
        if (!line.isEmpty())
            handleLine(line);
    }
    inbox_.remove(0, start);
    // The handled lines are gone by now, so many short lines arriving together do not count
    // towards the limit.
    if (inbox_.size() > kMaxLineBytes && !closing_) {
        radio_.model.note("ble", Level::Warning, "Línea demasiado larga del central BLE");
        socket_->abort();
    }
}

void BleLink::handleLine(const QByteArray& line) {
    const Json message = parseJsonText(line);
    // Declared outside the try because the disconnect check below needs it, also after a refusal.
    std::string op;
    Json reply;
    try {
        if (!message.is_object())
            throw LinkError("not a JSON object");
        const auto member = message.find("op");
        if (member == message.end() || !member->is_string())
            throw LinkError("missing op");
        op = member->get<std::string>();
        reply = runOp(op, message);
        reply["ok"] = true;
    } catch (const LinkError& e) {
        reply = {{"ok", false}, {"error", e.what()}};
    }
    // Added after the try so that refusals carry the id too. It is null when the request has none
    // or is not an object.
    reply["id"] = message.is_object() ? message.value("id", Json()) : Json();
    sendLine(reply);
    // The reply must be written before the socket is told to disconnect. A refused disconnect
    // leaves the connection open.
    if (op == "disconnect" && reply["ok"] == true)
        close();
    // Runs after sendLine so that the central sees its write confirmed before any notification of
    // the answer. The exchange empties completed_, so a later line cannot answer the same request
    // again.
    if (auto text = std::exchange(completed_, std::nullopt))
        answer(*text);
}

Json BleLink::runOp(const std::string& op, const Json& message) {
    if (op == "adapters")
        return {{"adapters", Json::array({{{"name", "hci0"}}})}};
    if (op == "scan_start") {
        const Json services = message.value("services", Json::array());
        if (!services.is_array())
            throw LinkError("services must be an array of UUIDs");
        std::vector<quint16> filter;
        for (const Json& uuid : services) {
            if (!uuid.is_string())
                throw LinkError("services must be an array of UUIDs");
            // UUIDs that have no 16-bit form cannot match the NodeQ service and are left out. If
            // that empties a filter that did name some, the 0 added below keeps it from matching
            // everything.
            if (const auto id = parseShortUuid(uuid.get<std::string>()))
                filter.push_back(*id);
        }
        // Only a filter without any UUID lets everything through.
        if (filter.empty() && !services.empty())
            filter.push_back(0);
        // Having a value also marks that a scan was started. scan_stop leaves it in place, so
        // peripherals can still be listed afterwards.
        scanFilter_ = std::move(filter);
        return Json::object();
    }
    if (op == "scan_stop")
        return Json::object();
    if (op == "peripherals")
        return {{"peripherals", peripheralsFound()}};
    if (op == "connect")
        return connectTo(message);
    if (op == "disconnect") {
        // Only checks the state; handleLine closes the connection once the reply is out.
        if (!peripheral_)
            throw LinkError("not connected");
        return Json::object();
    }
    // Tested before the connection check, so an unknown op is reported as such even when no
    // peripheral is connected.
    if (op != "discover" && op != "subscribe" && op != "write")
        throw LinkError("unknown op: " + op);
    if (!peripheral_)
        throw LinkError("not connected to a peripheral");
    if (op == "discover")
        return {{"services", services()}};
    return op == "subscribe" ? subscribe(message) : write(message);
}

Json BleLink::peripheralsFound() const {
    Json list = Json::array();
    // Nothing is found before a scan, nor while the device restarts (it does not advertise).
    if (!scanFilter_ || radio_.model.restarting())
        return list;
    // The peripherals all offer the same service, so the filter lets through either the whole list
    // or nothing.
    if (!scanFilter_->empty() &&
        std::find(scanFilter_->begin(), scanFilter_->end(), kNodeqService) == scanFilter_->end())
        return list;
    for (const BlePeripheral& p : radio_.peripherals) {
        Json entry = {{"address", p.address}};
        if (!p.name.empty())
            entry["name"] = p.name;
        list.push_back(std::move(entry));
    }
    return list;
}

Json BleLink::connectTo(const Json& message) {
    if (peripheral_)
        throw LinkError("already connected");
    const Json address = message.value("address", Json());
    if (!address.is_string())
        throw LinkError("missing address");
    const std::string wanted = address.get<std::string>();
    // Parsing and writing the address back gives the upper-case form stored in the peripherals, so
    // "aa:bb:..." finds "AA:BB:...". A malformed address, an unknown one and a restarting device
    // all end in the same "not found" error.
    const auto bits = parseBleAddress(QString::fromStdString(wanted));
    if (bits && !radio_.model.restarting()) {
        for (const BlePeripheral& p : radio_.peripherals) {
            if (p.address == bleAddressText(*bits)) {
                // Points into radio_.peripherals, so that vector must not change while links
                // exist.
                peripheral_ = &p;
                radio_.model.note("ble", Level::Info, "Central BLE conectado");
                return Json::object();
            }
        }
    }
    throw LinkError("peripheral " + wanted + " not found");
}

// Also the source for characteristicFor: a characteristic left out here by a fault is refused by
// subscribe and write as well.
Json BleLink::services() const {
    const Json cccd = Json::array({"2902"});
    Json characteristics = Json::array();
    characteristics.push_back({{"uuid", shortUuidText(kModbusCharacteristic)},
                               {"properties", {"notify"}},
                               {"descriptors", cccd}});
    if (!radio_.faults.noRpcCharacteristic) {
        characteristics.push_back({{"uuid", shortUuidText(kRpcCharacteristic)},
                                   {"properties", {"write", "notify"}},
                                   {"descriptors", cccd}});
    }
    return Json::array(
        {{{"uuid", shortUuidText(kNodeqService)}, {"characteristics", characteristics}}});
}

quint16 BleLink::characteristicFor(const Json& message, const char* property) const {
    const std::string text = uuidMember(message);
    const auto id = parseShortUuid(text);
    const Json list = services();
    for (const Json& c : list[0]["characteristics"]) {
        if (!id || c["uuid"] != shortUuidText(*id))
            continue;
        const Json& properties = c["properties"];
        if (std::find(properties.begin(), properties.end(), property) == properties.end())
            throw LinkError("characteristic " + text + " does not allow " + property);
        return *id;
    }
    throw LinkError("unknown characteristic " + text);
}

Json BleLink::subscribe(const Json& message) {
    subscribed_.insert(characteristicFor(message, "notify"));
    return Json::object();
}

Json BleLink::write(const Json& message) {
    characteristicFor(message, "write"); // only 0xABF2 takes writes
    const Json data = message.value("data", Json());
    if (!data.is_string())
        throw LinkError("missing data");
    // Without the abort option, invalid characters would be skipped and wrong bytes accepted.
    auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(data.get<std::string>()),
                                                QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        throw LinkError("data is not base64");
    if (bytes.decoded.size() > kMaxWriteBytes)
        throw LinkError("a write carries at most 512 bytes");
    gather(bytes.decoded);
    return Json::object();
}

// Pieces may be cut anywhere, even inside the prefix. Writes of 02 00, then 00 00 7B, then 7D: the
// second completes the prefix, which announces 2 and leaves "{"; the third makes "{}" and
// completes the request.
void BleLink::gather(const QByteArray& bytes) {
    request_ += bytes;
    if (!expected_ && request_.size() >= kLengthPrefixBytes) {
        const quint32 announced = qFromLittleEndian<quint32>(request_.constData());
        request_.remove(0, kLengthPrefixBytes);
        if (announced > kMaxRequestBytes) {
            // With request_ empty and expected_ still unset, the next write starts over with a new
            // prefix.
            request_.clear();
            throw LinkError("request too long");
        }
        expected_ = announced;
    }
    // An announced length of 0 completes at once with an empty text, since expected_ then holds 0
    // rather than nothing.
    if (expected_ && quint32(request_.size()) >= *expected_) {
        completed_ = request_.left(*expected_); // bytes beyond the announced length are dropped
        request_.clear();
        expected_.reset();
    }
}

void BleLink::answer(const QByteArray& requestText) {
    std::string error;
    const std::optional<RpcRequest> request = parseRpcRequest(requestText, error);
    QByteArray text;
    bool faulty = false;
    if (!request) {
        radio_.model.note("ble", Level::Warning, error);
        text = jsonText(rpcRefusal(error));
    } else {
        // Params stay off the console: a login carries the password.
        radio_.model.note("ble", Level::Debug, "RPC " + request->method);
        text = jsonText(rpcAnswer(radio_.methods.call(request->method, request->params)));
        // Asked once per request that parses; refused texts never reach the fault selection, whose
        // count the connections share.
        faulty = radio_.faults.applyTo(request->method);
    }
    BleAnswerPlan plan =
        planAnswer(text, radio_.settings.notifyBytes, faulty ? &radio_.faults : nullptr);
    // Read before the move, because the order in which call arguments are evaluated is not fixed.
    const int delayMs = plan.delayMs;
    answers_.push(std::move(plan), delayMs);
}

// Returns false once the link is closing, including when this plan's own loseLink closed it.
// Notifications without a subscription are dropped, not kept for later, and the link is lost even
// if none was sent.
bool BleLink::sendAnswer(const BleAnswerPlan& plan) {
    if (closing_)
        return false;
    for (const BleNotification& n : plan.notifications) {
        if (!subscribed_.contains(n.characteristic))
            continue; // a device only notifies what the central enabled
        sendLine({{"event", "notify"},
                  {"uuid", fullUuidText(n.characteristic)},
                  {"data", n.data.toBase64().toStdString()}});
    }
    if (plan.loseLink)
        loseLink();
    return !closing_;
}

void BleLink::sendLine(const Json& value) {
    socket_->write(jsonText(value) + '\n');
}

} // namespace nodeq_sim
