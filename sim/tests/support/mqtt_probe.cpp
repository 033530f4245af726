/*
 * Runs a libmosquitto client whose network thread reports through static callbacks, while the test
 * thread blocks in waitUntil(). The callbacks record the CONNACK code, acknowledged message ids
 * and received messages under mutex_, then notify changed_. Each blocking call sends its request
 * first and then waits for a condition on that recorded state.
 */
#include "support/mqtt_probe.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mosquitto.h>
#include <random>

namespace nodeq_sim::test {
namespace {

long long monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

MqttProbe::MqttProbe(int port, const std::string& user, const std::string& password) {
    // A function-local static runs the library's global initialisation once per process, however
    // many probes are made.
    static const int init = mosquitto_lib_init();
    (void)init;
    startMs_ = monotonicMs();
    // A broker drops an existing client when another connects with the same id, so each probe
    // draws a random one.
    const std::string id = "probe-" + std::to_string(std::random_device{}());
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(mosq_, &MqttProbe::onConnect);
    mosquitto_subscribe_callback_set(mosq_, &MqttProbe::onSubscribe);
    mosquitto_publish_callback_set(mosq_, &MqttProbe::onPublish);
    mosquitto_message_callback_set(mosq_, &MqttProbe::onMessage);
    if (!user.empty())
        mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        return;
    mosquitto_loop_start(mosq_);
    // connackRc_ starts at -1, so any value from 0 up means the broker has answered, and 0 means
    // it accepted. connected_ is set from this once and does not follow later changes.
    waitUntil([this] { return connackRc_ >= 0; }, 5000);
    connected_ = connackRc_ == 0;
}

// The network thread has to end before the handle is destroyed and the members go, since its
// callbacks use both.
MqttProbe::~MqttProbe() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

long long MqttProbe::nowMs() const {
    return monotonicMs() - startMs_;
}

// The condition runs with mutex_ held, so it must read the members directly: calling messages()
// from it would lock the same mutex twice.
bool MqttProbe::waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

bool MqttProbe::subscribe(const std::string& topic) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 0) != MOSQ_ERR_SUCCESS)
        return false;
    // The acknowledgement may arrive before this wait begins. It is not lost, because the id stays
    // in acked_ and the condition is tested before sleeping.
    return waitUntil([&] { return std::ranges::count(acked_, mid) > 0; }, 5000);
}

bool MqttProbe::publish(const std::string& topic, const QByteArray& payload) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), int(payload.size()), payload.constData(), 1,
                          false) != MOSQ_ERR_SUCCESS)
        return false;
    return waitUntil([&] { return std::ranges::count(acked_, mid) > 0; }, 5000);
}

std::vector<MqttProbe::Message> MqttProbe::waitFor(std::size_t count, int timeoutMs) {
    // The count covers all messages since the probe was made, not just new ones. On a timeout the
    // shorter list is returned.
    waitUntil([&] { return messages_.size() >= count; }, timeoutMs);
    return messages();
}

std::vector<MqttProbe::Message> MqttProbe::messages() {
    std::lock_guard lock(mutex_);
    return messages_;
}

void MqttProbe::onConnect(mosquitto*, void* self, int rc) {
    auto* probe = static_cast<MqttProbe*>(self);
    std::lock_guard lock(probe->mutex_);
    probe->connackRc_ = rc;
    probe->changed_.notify_all();
}

void MqttProbe::onSubscribe(mosquitto*, void* self, int mid, int, const int*) {
    onPublish(nullptr, self, mid);
}

void MqttProbe::onPublish(mosquitto*, void* self, int mid) {
    auto* probe = static_cast<MqttProbe*>(self);
    std::lock_guard lock(probe->mutex_);
    probe->acked_.push_back(mid);
    probe->changed_.notify_all();
}

void MqttProbe::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
    auto* probe = static_cast<MqttProbe*>(self);
    // The payload is copied here because libmosquitto frees the message once the callback returns.
    Message m{message->topic,
              QByteArray(static_cast<const char*>(message->payload), message->payloadlen),
              probe->nowMs()};
    std::lock_guard lock(probe->mutex_);
    probe->messages_.push_back(std::move(m));
    probe->changed_.notify_all();
}

} // namespace nodeq_sim::test
