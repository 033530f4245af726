#pragma once

#include "mosquitto_link.h"
#include "rpc/answer_queue.h"
#include "rpc/rpc_transport.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace nodeq_sim {

class DeviceModel;
class MethodTable;

struct MqttSettings {
    QString host;
    quint16 port = 1883;
    QString topic; // requests arrive here; answers go to topic + "/response"
    bool withCredentials = false;
    QString user;
    QString password;
};

// The device as an MQTT client: subscribed to the RPC topic, it carries out each request
// {"method", "params"} through the method table and publishes exactly one answer on the
// response topic, in the order the requests came. A lost broker connection is tried again
// every second; a restart of the device disconnects it until the device is back.
class MqttFrontEnd : public QObject {
    Q_OBJECT
public:
    static constexpr int kReconnectMs = 1000;
    static constexpr int kFirstConnectLimitMs = 10000;

    MqttFrontEnd(DeviceModel& model, const MethodTable& methods, MqttSettings settings,
                 RpcFaults faults, QObject* parent = nullptr);
    ~MqttFrontEnd() override;

    // Connects; ready() or startFailed() follows.
    void start();
    QString responseTopic() const { return settings_.topic + QStringLiteral("/response"); }

signals:
    // The first connection is up and subscribed: requests are taken from now on.
    void ready();
    // The first connection failed (later losses are retried instead).
    void startFailed(const QString& error);

private:
    void connectNow();
    void dropLink();
    void onSubscribed();
    void onMessage(const QByteArray& topic, const QByteArray& payload);
    void onConnectionError(const QString& error);
    bool publishAnswer(const QByteArray& payload);

    DeviceModel& model_;
    const MethodTable& methods_;
    MqttSettings settings_;
    RpcFaults faults_;
    std::unique_ptr<mqtt_link::MosquittoLink> link_;
    bool online_ = false; // subscribed, taking requests
    bool everReady_ = false;
    bool paused_ = false; // the device is restarting
    AnswerQueue<QByteArray> answers_{
        [this](QByteArray& payload) { return publishAnswer(payload); }};
    QTimer reconnectTimer_;
    QTimer firstConnectTimer_;
};

} // namespace nodeq_sim
