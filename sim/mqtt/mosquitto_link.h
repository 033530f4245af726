#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace nodeq_sim {

// One MQTT 3.1.1 connection through libmosquitto, driven by the Qt event loop: socket
// notifiers for reads and writes, a timer for keep-alive work. After the first connection
// error the link is dead; the owner makes a new one to reconnect. Signals are emitted after
// libmosquitto has returned, never from inside it.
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
        int keepAliveSeconds = 30;
    };

    explicit MosquittoLink(QObject* parent = nullptr);
    ~MosquittoLink() override;

    // Starts connecting; then subscribes to `topic` at `qos`. Failures come as
    // connectionError, the broker's SUBACK as subscribed.
    void start(const Options& options, const std::string& topic, int qos);
    // Queues a message. Returns the library's description of a refusal, empty when queued.
    std::string publish(const std::string& topic, const QByteArray& payload, int qos);
    // Sends DISCONNECT if it can and stops driving the connection; emits nothing more.
    void stop();

signals:
    void subscribed();
    void messageReceived(const QByteArray& topic, const QByteArray& payload);
    void connectionError(const QString& description);

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onDisconnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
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
    bool dead_ = false;
    bool stopped_ = false;
    std::string topic_;
    int qos_ = 0;
    // Events gathered inside libmosquitto's callbacks, emitted afterwards.
    bool connackPending_ = false;
    bool subackPending_ = false;
    std::string callbackError_;
    std::vector<std::pair<QByteArray, QByteArray>> inbox_;
};

// The library's description of an error code (the system's text for system errors).
std::string mosquittoErrorText(int rc);

} // namespace nodeq_sim
