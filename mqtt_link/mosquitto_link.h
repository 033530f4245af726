#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt_link {

// One MQTT 3.1.1 connection through libmosquitto, driven by the Qt event loop: socket
// notifiers for reads and writes (watched again whenever the library's socket changes), a
// timer for keep-alive work. Small packets leave at once (TCP_NODELAY) and what arrives is
// acknowledged at once, so request/answer exchanges never wait for Nagle or delayed ACKs.
// No automatic reconnection: after the first connection error the link is dead; its owner
// makes a new one to connect again. Signals are emitted after libmosquitto has returned,
// never from inside it; failures of start() come from the event loop too.
class MosquittoLink : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string host;
        int port = 1883;
        std::string clientId;
        bool withCredentials = false;
        std::string username;
        std::string password;
        bool tls = false; // verify the broker against the system's trust store
        int keepAliveSeconds = 30;
        // Packets above these sizes are a connection error (an outgoing one before
        // anything is sent). 0: the library's own limits only.
        int maxIncomingBytes = 0;
        int maxOutgoingBytes = 0;
        // Tests only: the name lookup of the connection takes this much longer.
        int extraLookupMsForTests = 0;
    };

    explicit MosquittoLink(QObject* parent = nullptr);
    ~MosquittoLink() override;

    // Starts connecting. Failures come as connectionError, the broker's CONNACK as connected.
    void start(const Options& options);
    // Subscribes once connected (now if already connected). The broker's SUBACK comes as
    // subscribed, a refusal (by the library or the broker) as subscriptionFailed.
    void subscribeOnConnect(const std::string& topic, int qos);
    // Queues a message. Returns the library's description of a refusal (the reason of death
    // on a dead link), empty when queued.
    std::string publish(const std::string& topic, const QByteArray& payload, int qos,
                        bool retain = false);
    // Sends DISCONNECT if it can and stops driving the connection; emits nothing more.
    void stop();

    bool isDead() const { return dead_; }
    const std::string& deadReason() const { return deadReason_; }

signals:
    void connected();
    void subscribed();
    void subscriptionFailed(const QString& description);
    void messageReceived(const QByteArray& topic, const QByteArray& payload);
    void connectionError(const QString& description);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    struct PendingConnect;

    void subscribeNow();
    void connectFinished(int rc, const std::string& error);
    void afterLibraryCall(int rc);
    void fail(const std::string& description);
    void failLater(const std::string& description);
    void watchSocket();
    void dropNotifiers();

    mosquitto* mosq_ = nullptr;
    int maxIncomingBytes_ = 0;
    int maxOutgoingBytes_ = 0;
    QPointer<QSocketNotifier> readNotifier_;
    QPointer<QSocketNotifier> writeNotifier_;
    int watchedSocket_ = -1;
    QTimer misc_;
    // The library resolves the broker's name inside its connect call: that runs on a worker
    // thread, and nothing else touches the library's object until it has returned.
    std::shared_ptr<PendingConnect> connecting_;
    bool connectedOnce_ = false;
    bool dead_ = false;
    bool stopped_ = false;
    std::string deadReason_;
    std::string subscribeTopic_;
    int subscribeQos_ = 0;
    // Events gathered inside libmosquitto's callbacks (and the subscription's own refusal),
    // emitted afterwards.
    bool connackPending_ = false;
    bool subackPending_ = false;
    std::string subscriptionError_;
    std::string callbackError_;
    std::vector<std::pair<QByteArray, QByteArray>> inbox_;
};

// The library's description of an error code (the system's text for system errors).
std::string mosquittoErrorText(int rc);

} // namespace mqtt_link
