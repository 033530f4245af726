/*
 * Takes RPC requests from an MQTT topic, runs them through the method table and queues the answers
 * for publishing. A connection starts in connectNow, takes requests once onSubscribed has set
 * online_, and ends in dropLink. everReady_ divides the failures: before the first subscription
 * they end in startFailed, afterwards the reconnect timer tries again. paused_ keeps connectNow
 * from connecting between the model's restartBegan and restartEnded.
 */
#include "mqtt/mqtt_front_end.h"

#include "model/device_model.h"
#include "rpc/method_table.h"

#include <QRandomGenerator>
#include <QTextStream>
#include <algorithm>

namespace nodeq_sim {
namespace {

using Level = DebugConsole::Level;

constexpr int kRequestQos = 1;
constexpr int kAnswerQos = 1;
constexpr char kNotJsonAnswer[] = "<html><body>Error interno (respuesta simulada)</body></html>";

} // namespace

MqttFrontEnd::MqttFrontEnd(DeviceModel& model, const MethodTable& methods, MqttSettings settings,
                           RpcFaults faults, QObject* parent)
    : QObject(parent), model_(model), methods_(methods), settings_(std::move(settings)),
      faults_(std::move(faults)) {
    reconnectTimer_.setSingleShot(true);
    reconnectTimer_.setInterval(kReconnectMs);
    connect(&reconnectTimer_, &QTimer::timeout, this, &MqttFrontEnd::connectNow);
    firstConnectTimer_.setSingleShot(true);
    firstConnectTimer_.setInterval(kFirstConnectLimitMs);
    // Covers a broker that neither completes the subscription nor reports an error. The link is
    // dropped first, so it cannot become ready after startFailed.
    connect(&firstConnectTimer_, &QTimer::timeout, this, [this] {
        if (everReady_)
            return;
        dropLink();
        emit startFailed(
            QStringLiteral("no answer from the broker in %1 s").arg(kFirstConnectLimitMs / 1000));
    });
    // A waiting reconnect is cancelled as well, since restartEnded connects at once.
    connect(&model_, &DeviceModel::restartBegan, this, [this] {
        paused_ = true;
        reconnectTimer_.stop();
        dropLink();
    });
    connect(&model_, &DeviceModel::restartEnded, this, [this] {
        paused_ = false;
        connectNow();
    });
}

MqttFrontEnd::~MqttFrontEnd() {
    dropLink();
}

void MqttFrontEnd::start() {
    firstConnectTimer_.start();
    connectNow();
}

void MqttFrontEnd::connectNow() {
    // Comes first, so that there is never more than one current link, whichever timer or signal
    // led here.
    dropLink();
    if (paused_)
        return;
    mqtt_link::MosquittoLink::Options options;
    options.host = settings_.host.toStdString();
    options.port = settings_.port;
    // A broker closes the older connection when a second one uses the same client id. A new random
    // suffix for each attempt keeps several simulators, or a new link and one still closing, from
    // pushing each other out.
    options.clientId =
        "nodeq-sim-" + QString::number(QRandomGenerator::global()->generate(), 16).toStdString();
    options.withCredentials = settings_.withCredentials;
    options.username = settings_.user.toStdString();
    options.password = settings_.password.toStdString();
    link_ = std::make_unique<mqtt_link::MosquittoLink>();
    connect(link_.get(), &mqtt_link::MosquittoLink::subscribed, this, &MqttFrontEnd::onSubscribed);
    connect(link_.get(), &mqtt_link::MosquittoLink::messageReceived, this,
            &MqttFrontEnd::onMessage);
    // Without its subscription the device takes no requests: as bad as a lost connection.
    connect(link_.get(), &mqtt_link::MosquittoLink::subscriptionFailed, this,
            &MqttFrontEnd::onConnectionError);
    connect(link_.get(), &mqtt_link::MosquittoLink::connectionError, this,
            &MqttFrontEnd::onConnectionError);
    link_->subscribeOnConnect(settings_.topic.toStdString(), kRequestQos);
    link_->start(options);
}

void MqttFrontEnd::dropLink() {
    online_ = false;
    // Queued answers belong to requests of the old connection and must not go out on the next one.
    answers_.clear();
    if (link_) {
        // Disconnected before stop(), so that nothing the old link still does can reach this
        // object and be taken for the new link's.
        link_->disconnect(this);
        link_->stop();
        link_.release()->deleteLater(); // may be inside one of its own signals
    }
}

void MqttFrontEnd::onSubscribed() {
    if (online_)
        return;
    online_ = true;
    model_.note("mqtt", Level::Info,
                "Conectado al broker, RPC en " + settings_.topic.toStdString());
    // ready() is emitted for the first subscription only; later reconnects leave just the console
    // note.
    if (!everReady_) {
        everReady_ = true;
        firstConnectTimer_.stop();
        emit ready();
    }
}

void MqttFrontEnd::onConnectionError(const QString& error) {
    dropLink();
    if (!everReady_) {
        firstConnectTimer_.stop();
        emit startFailed(error);
        return;
    }
    model_.note("mqtt", Level::Warning, "Conexión con el broker perdida: " + error.toStdString());
    QTextStream(stderr) << "nodeq-sim: MQTT connection lost (" << error << "), reconnecting"
                        << Qt::endl;
    if (!paused_)
        reconnectTimer_.start();
}

void MqttFrontEnd::onMessage(const QByteArray&, const QByteArray& payload) {
    if (!online_)
        return;
    std::string error;
    const std::optional<RpcRequest> request = parseRpcRequest(payload, error);
    if (!request) {
        model_.note("mqtt", Level::Warning, error);
        // An unreadable request is answered too, at once and without faults, since there is no
        // method name to match them against.
        answers_.push(jsonText(rpcRefusal(error)), 0);
        return;
    }
    // Params stay off the console: a login carries the password.
    model_.note("mqtt", Level::Debug, "RPC " + request->method);
    // The call runs before the faults are looked at: a request whose answer is dropped has still
    // changed the device, as when a reply is lost on the way.
    const RpcResult result = methods_.call(request->method, request->params);
    QByteArray answer = jsonText(rpcAnswer(result));
    if (!faults_.applyTo(request->method)) {
        answers_.push(std::move(answer), 0);
        return;
    }
    if (faults_.drop)
        return;
    if (faults_.notJson)
        answer = kNotJsonAnswer;
    // With a delay of 500 ms both copies fall due about 500 ms from now, and an answer pushed
    // meanwhile without delay waits behind them.
    for (int copies = faults_.twice ? 2 : 1; copies > 0; --copies)
        answers_.push(answer, faults_.delayMs);
}

// Returns true even when nothing was sent: on false AnswerQueue stops without arming its timer,
// and the answers behind would wait for the next push. A refused answer is noted and not tried
// again.
bool MqttFrontEnd::publishAnswer(const QByteArray& payload) {
    if (!link_ || !online_)
        return true; // dropped: the request came on a connection that is gone
    const std::string refusal = link_->publish(responseTopic().toStdString(), payload, kAnswerQos);
    if (!refusal.empty())
        model_.note("mqtt", Level::Warning, "No se pudo publicar la respuesta: " + refusal);
    return true;
}

} // namespace nodeq_sim
