#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nodeq_sim::test {

// Full UUID texts of the NodeQ service and characteristics, as a central writes them.
inline constexpr char kNodeqServiceUuid[] = "0000abf0-0000-1000-8000-00805f9b34fb";
inline constexpr char kModbusUuid[] = "0000abf1-0000-1000-8000-00805f9b34fb";
inline constexpr char kRpcUuid[] = "0000abf2-0000-1000-8000-00805f9b34fb";

// The request text {"method", "params"} framed as on 0xABF2 (4-byte little-endian length
// first) and cut into writes: the first holds the prefix and up to 508 bytes, then 512 each.
std::vector<QByteArray> requestWrites(const QByteArray& text);
QByteArray rpcText(const std::string& method, const nlohmann::json& params = nullptr);

// A blocking client of the virtual radio over one TCP connection: requests with ids, and
// the event lines that come meanwhile, kept in order.
class BleProbe {
public:
    using Json = nlohmann::json;

    // What came back for one RPC on 0xABF2.
    struct Answer {
        std::vector<QByteArray> pieces; // 0xABF2 notifications, as received
        int modbusNotifications = 0;    // 0xABF1 notifications in between
        bool linkLost = false;          // "disconnected" or the connection closed first
        bool complete = false;          // the gathered text reached the announced length
        quint32 announced = 0;
        QByteArray text; // the announced number of text bytes, once complete
        Json value() const { return Json::parse(text.toStdString(), nullptr, false); }
    };

    explicit BleProbe(quint16 port);
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }

    // Sends {"id", "op", ...members} and waits for the line with that id: the whole reply, or
    // null when none came in time or the connection closed.
    Json request(const std::string& op, Json members = Json::object(), int timeoutMs = 5000);
    // Sends one line as it is, and waits for the next line that is not an event.
    Json rawLine(const QByteArray& line, int timeoutMs = 5000);
    // connect to `address`, then subscribe to 0xABF1 and 0xABF2; whether every step was ok.
    bool link(const std::string& address);
    // Writes the request as a central does and gathers the answer's notifications until it
    // is complete, the link is lost, or `timeoutMs` pass.
    Answer rpc(const std::string& method, const Json& params = nullptr, int timeoutMs = 5000);
    Answer rpcText(const QByteArray& text, int timeoutMs = 5000);
    // Gathers the next answer's notifications (for a request already written).
    Answer nextAnswer(int timeoutMs = 5000);
    // Waits until the server closes the connection.
    bool waitClosed(int timeoutMs = 5000);
    // The event lines received so far and not yet taken by rpc().
    std::deque<Json>& events() { return events_; }

private:
    // The next line, reading as needed; null when none came in time or the connection closed.
    Json nextLine(int timeoutMs);

    QTcpSocket socket_;
    QByteArray inbox_;
    std::deque<Json> events_;
    qint64 nextId_ = 1;
};

} // namespace nodeq_sim::test
