/*
 * Implements connecting, calling and disconnecting over a single MQTT session held in the command
 * context. mqttConnect stores the session only once the broker has accepted it, and mqttRpc then
 * publishes a request and waits for the next incoming message. The two sides meet in the session's
 * `pending` waiter: the client's signal handlers take it out, fill it and wake it. Replacing or
 * disconnecting a session drops it, which also wakes a request still waiting.
 */
#include "mqtt_client/mqtt_commands.h"

#include "async/deadline.h"
#include "bridge/json_text.h"
#include "mqtt_client/mqtt_session.h"
#include "mqtt_client/mqtt_state.h"

#include <QString>
#include <chrono>

namespace ostrel {
namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// A broker closes an existing connection when another client arrives with the same id, so the id
// is built from the current time in nanoseconds to differ between attempts.
std::string clientId() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return "ostrel-cfg-" + std::to_string(ns);
}

// Shared by the connecting coroutine and the signal handlers, since the handlers can still run
// after the coroutine has returned.
struct ConnectOutcome {
    bool connected = false;
    std::optional<std::string> error;
    WakeSignal wake;
};

// The previous session is dropped before the attempt begins, so a failed connect leaves no session
// behind.
QCoro::Task<Outcome> mqttConnect(CommandContext& context, CommandArgs args) {
    MqttState& state = context.mqtt;
    if (auto previous = std::exchange(state.session, nullptr))
        previous->drop();

    mqtt_link::MosquittoLink::Options options;
    options.host = cleanBrokerHost(args.str("host"), &options.tls);
    options.port = int(args.uint("port"));
    options.clientId = clientId();
    options.withCredentials = !args.str("username").empty();
    options.username = args.str("username");
    options.password = args.str("password");
    options.maxIncomingBytes = kMaxMqttIncomingBytes;
    options.maxOutgoingBytes = kMaxMqttOutgoingBytes;

    auto session = std::make_shared<MqttSession>();
    session->topic = args.str("topic");
    auto outcome = std::make_shared<ConnectOutcome>();
    mqtt_link::MosquittoLink* client = session->client.get();
    // The session is captured weakly: the client is owned by it.
    std::weak_ptr<MqttSession> weak = session;
    QObject::connect(client, &mqtt_link::MosquittoLink::connected, client, [outcome] {
        outcome->connected = true;
        outcome->wake.fire();
    });
    // Before the connection is up, the first error ends the attempt in mqttConnect. Later errors
    // go to the RPC that is waiting, if there is one.
    QObject::connect(client, &mqtt_link::MosquittoLink::connectionError, client,
                     [outcome, weak](const QString& description) {
                         if (!outcome->connected && !outcome->error) {
                             outcome->error = description.toStdString();
                             outcome->wake.fire();
                         }
                         auto s = weak.lock();
                         if (!s)
                             return;
                         // Emptying `pending` while taking the waiter ensures that a later message
                         // or error cannot complete the same request twice.
                         if (auto waiter = std::exchange(s->pending, nullptr)) {
                             waiter->error = "MQTT desconectado: " + description.toStdString();
                             wakeLater(waiter);
                         }
                     });
    QObject::connect(client, &mqtt_link::MosquittoLink::messageReceived, client,
                     [weak](const QByteArray&, const QByteArray& payload) {
                         auto s = weak.lock();
                         if (!s)
                             return;
                         // No request waiting: the message is dropped.
                         if (auto waiter = std::exchange(s->pending, nullptr)) {
                             waiter->message = payload;
                             wakeLater(waiter);
                         }
                     });
    // Answers are expected under the request topic: "plant/7" listens on "plant/7/response".
    client->subscribeOnConnect(session->topic + "/response", 0);
    client->start(options);

    const bool inTime = co_await waitUntilFiredOr(outcome->wake, state.connectTimeoutMs);
    // The flag is tested rather than inTime, so a connection made just as the wait ran out still
    // counts.
    if (outcome->connected) {
        // Another connect may have stored its session during the wait. The one finishing last
        // stays and the other is dropped.
        if (auto meanwhile = std::exchange(state.session, session))
            meanwhile->drop();
        co_return Outcome::success();
    }
    session->drop();
    if (outcome->error)
        co_return Outcome::failure(*outcome->error);
    if (!inTime)
        co_return Outcome::failure("Timeout conectando al broker MQTT");
    co_return Outcome::failure("Conexión MQTT interrumpida");
}

QCoro::Task<Outcome> mqttRpc(CommandContext& context, CommandArgs args) {
    MqttState& state = context.mqtt;
    // This reference keeps the session alive through the waits below, even if another command
    // replaces or removes it in the state.
    std::shared_ptr<MqttSession> session = state.session;
    if (!session)
        co_return Outcome::failure("No hay sesión MQTT directa activa");
    const std::string method = args.str("method");

    // `pending` has room for one waiter, so the turn is held until this coroutine ends. The answer
    // time-out starts only after the turn is obtained.
    auto turn = co_await session->rpcLock.lock();
    // Registered before publishing, so an answer cannot arrive unseen.
    auto waiter = std::make_shared<AnswerWaiter>();
    session->pending = waiter;

    // The method name is written as a JSON value, which quotes and escapes it: ping opens the text
    // as {"method":"ping","params":.
    const QByteArray request =
        QByteArray::fromStdString(R"({"method":)" + toJsonText(Json(method)) + R"(,"params":)" +
                                  toJsonText(args.any("params")) + "}");
    const std::string refusal = session->client->publish(session->topic, request, 1, false);
    if (!refusal.empty()) {
        if (session->pending == waiter)
            session->pending = nullptr;
        co_return Outcome::failure("Error publicando RPC MQTT: " + refusal);
    }

    const bool answered = co_await waitUntilFiredOr(waiter->wake, state.answerTimeoutMs);
    if (!answered) {
        // Cleared only if it is still ours, as a handler or drop() may have taken it already. Left
        // in place, it would take a message that nobody awaits.
        if (session->pending == waiter)
            session->pending = nullptr;
        co_return Outcome::failure("Timeout (15s) esperando respuesta MQTT para '" + method + "'");
    }
    if (waiter->error)
        co_return Outcome::failure(*waiter->error);
    // drop() wakes the waiter with neither message nor error set, and that case ends here.
    if (!waiter->message)
        co_return Outcome::failure("Canal de respuesta MQTT cerrado");

    // Decoded as UTF-8 with invalid sequences replaced.
    const std::string text = QString::fromUtf8(*waiter->message).toStdString();
    std::string parseError;
    auto value = parseJsonText(text, &parseError);
    if (!value)
        co_return Outcome::failure("JSON inválido en respuesta MQTT: " + parseError);
    co_return Outcome::success(toPlainJson(std::move(*value)));
}

// Succeeds even when there is no session to drop.
QCoro::Task<Outcome> mqttDisconnect(CommandContext& context, CommandArgs) {
    if (auto session = std::exchange(context.mqtt.session, nullptr))
        session->drop();
    co_return Outcome::success();
}

} // namespace

std::string cleanBrokerHost(std::string host, bool* tls) {
    const auto first = host.find_first_not_of(" \t\r\n\f\v");
    const auto last = host.find_last_not_of(" \t\r\n\f\v");
    // Text made up of blanks alone has no first character to keep and becomes an empty host.
    host = first == std::string::npos ? std::string() : host.substr(first, last - first + 1);
    *tls = startsWith(host, "mqtts://");
    while (startsWith(host, "mqtts://"))
        host.erase(0, 8);
    while (startsWith(host, "mqtt://"))
        host.erase(0, 7);
    while (!host.empty() && host.back() == '/')
        host.pop_back();
    return host;
}

void registerMqttCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("mqtt_connect"), mqttConnect);
    registry.addAsync(deviceCommand("mqtt_rpc"), mqttRpc);
    registry.addAsync(deviceCommand("mqtt_disconnect"), mqttDisconnect);
}

} // namespace ostrel
