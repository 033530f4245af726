#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace ostrel {

// One MQTT 3.1.1 connection through libmosquitto, driven by the Qt event loop: socket
// notifiers for reads and writes, a timer for keep-alive work. No automatic reconnection:
// after the first connection error the client is dead. Signals are emitted after
// libmosquitto has returned, never from inside it.
class MosquittoClient : public QObject {
    Q_OBJECT
public:
    // Packets above this size, either way, are a connection error.
    static constexpr int kMaxPacketBytes = 10240;

    struct Options {
        std::string host;
        int port = 1883;
        std::string clientId;
        bool withCredentials = false;
        std::string username;
        std::string password;
        bool tls = false; // verify the broker against the system's trust store
        int keepAliveSeconds = 30;
    };

    explicit MosquittoClient(QObject* parent = nullptr);
    ~MosquittoClient() override;

    // Starts connecting. Failures come as connectionError, success as connected.
    void start(const Options& options);
    // Subscribes once connected (now if already connected).
    void subscribeOnConnect(const std::string& topic, int qos);
    // Queues a message. Returns the library's description of a refusal, empty when queued.
    std::string publish(const std::string& topic, const QByteArray& payload, int qos, bool retain);
    // Sends DISCONNECT if it can and stops driving the connection; emits nothing more.
    void stop();

    bool isDead() const { return dead_; }
    const std::string& deadReason() const { return deadReason_; }

signals:
    void connected();
    void messageReceived(const QByteArray& topic, const QByteArray& payload);
    void connectionError(const QString& description);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);

    void afterLibraryCall(int rc);
    void fail(const std::string& description);
    void watchSocket();
    void dropNotifiers();

    mosquitto* mosq_ = nullptr;
    QPointer<QSocketNotifier> readNotifier_;
    QPointer<QSocketNotifier> writeNotifier_;
    int watchedSocket_ = -1;
    QTimer misc_;
    bool connectedOnce_ = false;
    bool dead_ = false;
    bool stopped_ = false;
    std::string deadReason_;
    std::string subscribeTopic_;
    int subscribeQos_ = 0;
    // Events gathered inside libmosquitto's callbacks, emitted afterwards.
    bool connackPending_ = false;
    std::string callbackError_;
    std::vector<std::pair<QByteArray, QByteArray>> inbox_;
};

// The library's description of an error code (the system's text for system errors).
std::string mosquittoErrorText(int rc);

} // namespace ostrel
