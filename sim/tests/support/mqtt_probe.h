#pragma once

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace nodeq_sim::test {

// A plain MQTT client for tests (libmosquitto with its own thread): subscribes, publishes, and
// keeps every message it receives with the time it came.
class MqttProbe {
public:
    struct Message {
        std::string topic;
        QByteArray payload;
        long long atMs = 0; // since the probe was made
    };

    explicit MqttProbe(int port, const std::string& user = {}, const std::string& password = {});
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    bool connected() const { return connected_; }
    // Subscribes at QoS 0 and waits for the broker's SUBACK.
    bool subscribe(const std::string& topic);
    // Publishes at QoS 1 and waits until the broker has it.
    bool publish(const std::string& topic, const QByteArray& payload);
    // Waits until `count` messages have come (or `timeoutMs` pass); all messages so far.
    std::vector<Message> waitFor(std::size_t count, int timeoutMs = 5000);
    std::vector<Message> messages();
    long long nowMs() const;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int mid, int, const int*);
    static void onPublish(mosquitto*, void* self, int mid);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    int connackRc_ = -1;
    std::vector<int> acked_;
    std::vector<Message> messages_;
    long long startMs_ = 0;
};

} // namespace nodeq_sim::test
