#pragma once

#include "ble/ble_answer.h"
#include "ble/ble_settings.h"
#include "rpc/answer_queue.h"
#include "rpc/method_table.h"

#include <QObject>
#include <QTimer>
#include <optional>
#include <set>

class QTcpSocket;

namespace nodeq_sim {

class DeviceModel;

// What the connections of one virtual radio share.
struct BleRadio {
    DeviceModel& model;
    const MethodTable& methods;
    BleSettings settings;
    BleFaults faults; // one count for every connection
    std::vector<BlePeripheral> peripherals;
};

// One TCP connection to the virtual radio: a manager connection (adapters and scans) or,
// after `connect`, the radio link to one peripheral, where 0xABF2 carries JSON RPC. Every
// line in is a request {"id", "op", ...} answered by one line with the same id; notifications
// and the link's loss go out as event lines. The connection deletes itself once closed.
class BleLink : public QObject {
    Q_OBJECT
public:
    BleLink(QTcpSocket* socket, BleRadio& radio, QObject* parent);

    bool onPeripheral() const { return peripheral_ != nullptr; }
    // The radio link is lost: the "disconnected" event, then the connection closes.
    void loseLink();

private:
    void readLines();
    void handleLine(const QByteArray& line);
    Json runOp(const std::string& op, const Json& message);
    Json peripheralsFound() const;
    Json connectTo(const Json& message);
    Json services() const;
    Json subscribe(const Json& message);
    Json write(const Json& message);
    void gather(const QByteArray& bytes);
    void answer(const QByteArray& requestText);
    bool sendAnswer(const BleAnswerPlan& plan);
    void sendLine(const Json& value);
    void close();
    // The characteristic a request names: one the peripheral has, with `property`.
    quint16 characteristicFor(const Json& message, const char* property) const;

    QTcpSocket* socket_;
    BleRadio& radio_;
    QByteArray inbox_;
    bool closing_ = false;
    std::optional<std::vector<quint16>> scanFilter_; // none: no scan started yet
    const BlePeripheral* peripheral_ = nullptr;
    std::set<quint16> subscribed_;
    QByteArray request_;              // request bytes gathered so far
    std::optional<quint32> expected_; // the request's announced length once known
    std::optional<QByteArray> completed_;
    AnswerQueue<BleAnswerPlan> answers_{[this](BleAnswerPlan& plan) { return sendAnswer(plan); }};
};

} // namespace nodeq_sim
