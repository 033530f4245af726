/*
 * Turns Qt's signal-driven Bluetooth LE classes into coroutines that return a value or an error
 * text. An operation connects the signals that can end it to a shared wait, starts the Qt call and
 * suspends; the first such signal settles the wait and the event loop resumes the coroutine.
 * Control runs from central to adapter to scanned peripheral, where connect() has to succeed
 * before discoverServices(), and that before subscribing or writing. A peripheral keeps weak
 * references to its open waits, so that losing the link fails them instead of leaving coroutines
 * suspended.
 */
#include "bt_client/qt_ble_central.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QCoreApplication>
#include <QLowEnergyController>
#include <QLowEnergyService>

namespace ostrel {
namespace {

const char* const kNotConnected = "Dispositivo BLE no conectado";
const char* const kLinkLost = "Dispositivo BLE desconectado";

// Deletes a Qt object from the event loop, after cutting every connection from it, so that
// nothing it emits meanwhile reaches an object that is gone.
struct LaterDeleter {
    void operator()(QObject* object) const {
        object->disconnect();
        object->deleteLater();
    }
};

// One operation waiting for the signal that ends it.
struct SignalWait {
    WakeSignal wake;
    // Set by the first outcome. From then on error is final, and an empty error means success.
    bool done = false;
    std::optional<std::string> error;
};

// Ends a wait once; the coroutine resumes from the event loop, not inside the emitter.
void finish(const std::shared_ptr<SignalWait>& wait, std::optional<std::string> error) {
    // Several signals may report on one operation, and linkLost() also reaches waits that have
    // already ended.
    if (wait->done)
        return;
    wait->done = true;
    wait->error = std::move(error);
    // The queued lambda holds its own reference to the wait. Firing directly would run the rest of
    // the coroutine within the signal, where it could drop the controller that is still emitting.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [wait] { wait->wake.fire(); }, Qt::QueuedConnection);
}

std::string serviceErrorText(QLowEnergyService::ServiceError error) {
    // There is no default label, so a compiler can warn about an unhandled enumerator. The cases
    // that break, and values outside the list, end at the general text.
    switch (error) {
    case QLowEnergyService::NoError:
        break;
    case QLowEnergyService::OperationError:
        return "Operación BLE no permitida en el estado actual del servicio";
    case QLowEnergyService::CharacteristicWriteError:
        return "Error al escribir la característica";
    case QLowEnergyService::DescriptorWriteError:
        return "Error al escribir el descriptor";
    case QLowEnergyService::CharacteristicReadError:
        return "Error al leer la característica";
    case QLowEnergyService::DescriptorReadError:
        return "Error al leer el descriptor";
    case QLowEnergyService::UnknownError:
        break;
    }
    return "Error desconocido del servicio BLE";
}

std::string controllerErrorText(QLowEnergyController* controller) {
    const QString text = controller->errorString();
    if (!text.isEmpty())
        return text.toStdString();
    // The numeric code keeps the message useful when Qt supplies no text.
    return "Error de Bluetooth LE " + std::to_string(int(controller->error()));
}

// One scanned device and, while connected, its link. The controller, the service objects and the
// characteristic list belong together: dropLink() clears all three, and a new connection starts
// from none of them. Work on a characteristic needs a service object made by discoverServices(),
// which serviceOf() finds again by uuid.
class QtBlePeripheral : public BlePeripheral {
public:
    QtBlePeripheral(QBluetoothDeviceInfo info, QBluetoothAddress adapter)
        : info_(std::move(info)), adapter_(adapter) {}
    ~QtBlePeripheral() override { dropLink(); }

    BleResult<BlePeripheralProperties> properties() const override {
        // Some platforms (macOS) hide the address: such a peripheral cannot be listed.
        if (info_.address().isNull())
            return BleResult<BlePeripheralProperties>::fail(
                "Dirección del dispositivo no disponible");
        BlePeripheralProperties p;
        p.address = info_.address().toUInt64();
        if (!info_.name().isEmpty())
            p.localName = info_.name().toStdString();
        return BleResult<BlePeripheralProperties>::ok(std::move(p));
    }

    // The wait ends with the connected signal, a controller error or the loss of the link. Members
    // are used after the wait, so the peripheral has to stay alive until the coroutine returns.
    QCoro::Task<BleStatus> connect() override {
        if (isConnected())
            co_return std::nullopt;
        // A controller left over from an ended link is not reused; it goes, with its services,
        // before a new one is made.
        dropLink();
        QLowEnergyController* c = adapter_.isNull()
                                      ? QLowEnergyController::createCentral(info_)
                                      : QLowEnergyController::createCentral(info_, adapter_);
        controller_.reset(c);
        // The link's end, for as long as the controller lives.
        QObject::connect(c, &QLowEnergyController::disconnected, c, [this] { linkLost(); });

        QObject scope; // ends this operation's connections when it returns
        auto wait = newWait();
        QObject::connect(c, &QLowEnergyController::connected, &scope,
                         [wait] { finish(wait, std::nullopt); });
        QObject::connect(c, &QLowEnergyController::errorOccurred, &scope,
                         [wait, c] { finish(wait, controllerErrorText(c)); });
        c->connectToDevice();
        co_await wait->wake.wait();
        if (wait->error) {
            // dropLink() may try to finish this same wait with kLinkLost, but done is already set,
            // so the error returned below is still the first one.
            dropLink();
            co_return wait->error;
        }
        co_return std::nullopt;
    }

    // Does not wait for the radio: dropLink() has detached the controller, so its disconnected
    // signal is no longer observed.
    QCoro::Task<BleStatus> disconnect() override {
        dropLink();
        co_return std::nullopt;
    }

    // Works in two phases: the controller lists the service uuids, then the services are opened
    // one at a time for their characteristics and descriptors. The list is published only at the
    // end, so a failure half-way leaves characteristics() empty.
    QCoro::Task<BleStatus> discoverServices() override {
        if (!isConnected())
            co_return kNotConnected;
        // Kept to recognise the controller after a wait. It must not be dereferenced again until
        // it has been compared with controller_.
        QLowEnergyController* c = controller_.get();
        services_.clear();
        characteristics_.clear();
        {
            // The inner block ends these connections before the service phase, which has waits of
            // its own.
            QObject scope;
            auto wait = newWait();
            QObject::connect(c, &QLowEnergyController::discoveryFinished, &scope,
                             [wait] { finish(wait, std::nullopt); });
            QObject::connect(c, &QLowEnergyController::errorOccurred, &scope,
                             [wait, c] { finish(wait, controllerErrorText(c)); });
            c->discoverServices();
            co_await wait->wake.wait();
            if (wait->error)
                co_return wait->error;
        }
        // finish() only queues the wake, so disconnect() can run between a successful
        // discoveryFinished and this line. The wait then holds no error although c is gone; the
        // same check follows the wait for a service's details.
        if (controller_.get() != c)
            co_return kLinkLost;

        std::vector<BleCharacteristic> found;
        for (const QBluetoothUuid& uuid : c->services()) {
            QLowEnergyService* s = c->createServiceObject(uuid);
            if (!s)
                continue;
            // Owned before the wait below, so that a dropLink() during it disposes of this service
            // too.
            services_.emplace_back(s);
            // The context object is the service itself, not the scope, so this connection outlives
            // the operation and carries notifications until the service is dropped.
            QObject::connect(s, &QLowEnergyService::characteristicChanged, s,
                             [this](const QLowEnergyCharacteristic& ch, const QByteArray& v) {
                                 streams_.push(ch.uuid(), v);
                             });
            QObject scope;
            // No controller signal is watched here: if the link ends meanwhile, linkLost()
            // finishes this wait through waits_.
            auto wait = newWait();
            QObject::connect(s, &QLowEnergyService::stateChanged, &scope,
                             [wait](QLowEnergyService::ServiceState state) {
                                 // Intermediate states are passed over; the characteristics can be
                                 // read only in this one.
                                 if (state == QLowEnergyService::RemoteServiceDiscovered)
                                     finish(wait, std::nullopt);
                             });
            QObject::connect(s, &QLowEnergyService::errorOccurred, &scope,
                             [wait](QLowEnergyService::ServiceError error) {
                                 finish(wait, serviceErrorText(error));
                             });
            s->discoverDetails();
            co_await wait->wake.wait();
            if (wait->error)
                co_return wait->error;
            if (controller_.get() != c)
                co_return kLinkLost;
            for (const QLowEnergyCharacteristic& ch : s->characteristics()) {
                BleCharacteristic item;
                item.uuid = ch.uuid();
                item.service = uuid;
                // Qt's flag bits are kept unchanged: read (0x02) with notify (0x10) gives 0x12,
                // which is 18.
                item.properties = quint32(ch.properties().toInt());
                for (const QLowEnergyDescriptor& d : ch.descriptors())
                    item.descriptors.push_back(d.uuid());
                found.push_back(std::move(item));
            }
        }
        characteristics_ = std::move(found);
        co_return std::nullopt;
    }

    std::vector<BleCharacteristic> characteristics() const override { return characteristics_; }

    // Writes the descriptor that turns on delivery and waits for its confirmation. Values then
    // arrive through the characteristicChanged connection made during discovery.
    QCoro::Task<BleStatus> enableNotifications(BleCharacteristic characteristic) override {
        QLowEnergyService* s = serviceOf(characteristic);
        if (!s)
            co_return kNotConnected;
        const QLowEnergyCharacteristic ch = s->characteristic(characteristic.uuid);
        const QLowEnergyDescriptor cccd = ch.clientCharacteristicConfiguration();
        if (!ch.isValid() || !cccd.isValid())
            co_return "La característica no admite notificaciones";
        // Notifications win when both kinds are offered; without the notify flag the indication
        // value is written.
        const QByteArray value = (ch.properties() & QLowEnergyCharacteristic::Notify)
                                     ? QLowEnergyCharacteristic::CCCDEnableNotification
                                     : QLowEnergyCharacteristic::CCCDEnableIndication;
        QObject scope;
        auto wait = newWait();
        QObject::connect(s, &QLowEnergyService::descriptorWritten, &scope,
                         [wait, cccd](const QLowEnergyDescriptor& d, const QByteArray&) {
                             // The signal covers the whole service, so the confirmation of another
                             // descriptor must not end this wait.
                             if (d == cccd)
                                 finish(wait, std::nullopt);
                         });
        QObject::connect(s, &QLowEnergyService::errorOccurred, &scope,
                         [wait](QLowEnergyService::ServiceError error) {
                             finish(wait, serviceErrorText(error));
                         });
        s->writeDescriptor(cccd, value);
        co_await wait->wake.wait();
        co_return wait->error;
    }

    // The confirmation is matched by uuid alone: with two overlapping writes to one
    // characteristic, the first confirmation would end both waits. Such writes therefore have to
    // run one after another.
    QCoro::Task<BleStatus> writeWithResponse(BleCharacteristic characteristic,
                                             QByteArray value) override {
        QLowEnergyService* s = serviceOf(characteristic);
        if (!s)
            co_return kNotConnected;
        const QLowEnergyCharacteristic ch = s->characteristic(characteristic.uuid);
        if (!ch.isValid())
            co_return "Característica no encontrada";
        QObject scope;
        auto wait = newWait();
        QObject::connect(s, &QLowEnergyService::characteristicWritten, &scope,
                         [wait, uuid = characteristic.uuid](const QLowEnergyCharacteristic& c,
                                                            const QByteArray&) {
                             if (c.uuid() == uuid)
                                 finish(wait, std::nullopt);
                         });
        QObject::connect(s, &QLowEnergyService::errorOccurred, &scope,
                         [wait](QLowEnergyService::ServiceError error) {
                             finish(wait, serviceErrorText(error));
                         });
        s->writeCharacteristic(ch, value, QLowEnergyService::WriteWithResponse);
        co_await wait->wake.wait();
        co_return wait->error;
    }

    QCoro::Task<BleResult<std::shared_ptr<BleNotificationStream>>> notifications() override {
        using R = BleResult<std::shared_ptr<BleNotificationStream>>;
        if (!isConnected())
            co_return R::fail(kNotConnected);
        co_return R::ok(streams_.open());
    }

private:
    // Service discovery moves the controller past ConnectedState, so the two later states count as
    // connected too; otherwise a successful discovery would look like a lost link.
    bool isConnected() const {
        if (!controller_)
            return false;
        const auto state = controller_->state();
        return state == QLowEnergyController::ConnectedState ||
               state == QLowEnergyController::DiscoveringState ||
               state == QLowEnergyController::DiscoveredState;
    }

    // The pointer stays owned by services_ and is valid only until dropLink() or the next
    // discovery.
    QLowEnergyService* serviceOf(const BleCharacteristic& characteristic) const {
        if (!isConnected())
            return nullptr;
        for (const auto& s : services_) {
            if (s->serviceUuid() == characteristic.service)
                return s.get();
        }
        return nullptr;
    }

    // Registers the wait weakly: the operation and its connections own it, and the entry expires
    // with them. Expired entries are removed here, so the list does not grow with the number of
    // writes.
    std::shared_ptr<SignalWait> newWait() {
        std::erase_if(waits_, [](const auto& weak) { return weak.expired(); });
        auto wait = std::make_shared<SignalWait>();
        waits_.push_back(wait);
        return wait;
    }

    // The link ended by itself: streams end and every waiting operation fails.
    void linkLost() {
        streams_.closeAll();
        // The member is emptied before the loop, so a second notice of loss does not visit these
        // waits again.
        for (const auto& weak : std::exchange(waits_, {})) {
            if (auto wait = weak.lock())
                finish(wait, kLinkLost);
        }
    }

    // Ends the link from this side.
    void dropLink() {
        linkLost();
        services_.clear();
        characteristics_.clear();
        if (controller_) {
            // Cut before asking for the disconnection; otherwise the disconnected signal could
            // call linkLost() again, even on a peripheral that is being destroyed.
            controller_->disconnect();
            controller_->disconnectFromDevice();
            controller_.reset();
        }
    }

    QBluetoothDeviceInfo info_;
    QBluetoothAddress adapter_;
    std::unique_ptr<QLowEnergyController, LaterDeleter> controller_;
    std::vector<std::unique_ptr<QLowEnergyService, LaterDeleter>> services_;
    std::vector<BleCharacteristic> characteristics_;
    std::vector<std::weak_ptr<SignalWait>> waits_;
    BleStreamFanout streams_;
};

// Uses one discovery agent per scan. The agent stays after stopScan(), so peripherals() can still
// read what it found; the next startScan() replaces it together with its findings.
class QtBleAdapter : public BleAdapter {
public:
    explicit QtBleAdapter(QBluetoothAddress address) : address_(address) {}

    QCoro::Task<BleStatus> startScan(std::vector<QBluetoothUuid> services) override {
        filter_ = std::move(services);
        scanError_.reset();
        agent_.reset(address_.isNull() ? new QBluetoothDeviceDiscoveryAgent()
                                       : new QBluetoothDeviceDiscoveryAgent(address_));
        QBluetoothDeviceDiscoveryAgent* agent = agent_.get();
        // Connected before start(): without an adapter the error comes from inside start().
        QObject::connect(agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, agent,
                         [this, agent] { scanError_ = agent->errorString().toStdString(); });
        agent->setLowEnergyDiscoveryTimeout(0); // until stopped
        agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
        // Catches an error that the agent has stored without the handler above having run.
        if (!scanError_ && agent->error() != QBluetoothDeviceDiscoveryAgent::NoError)
            scanError_ = agent->errorString().toStdString();
        co_return scanError_;
    }

    QCoro::Task<BleStatus> stopScan() override {
        if (agent_ && agent_->isActive())
            agent_->stop();
        co_return std::nullopt;
    }

    QCoro::Task<BleResult<BlePeripheralList>> peripherals() override {
        using R = BleResult<BlePeripheralList>;
        if (!agent_)
            co_return R::fail("No hay un escaneo BLE en curso");
        // Also covers an error that came after startScan() returned, since the agent's connection
        // lasts as long as the agent.
        if (scanError_)
            co_return R::fail(*scanError_);
        BlePeripheralList result;
        for (const QBluetoothDeviceInfo& info : agent_->discoveredDevices()) {
            if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
                continue;
            const QList<QBluetoothUuid> advertised = info.serviceUuids();
            // One shared service uuid is enough. With an empty filter any_of is false, so nothing
            // is listed.
            const bool wanted = std::any_of(filter_.begin(), filter_.end(),
                                            [&](const auto& u) { return advertised.contains(u); });
            // The objects are new on each call: a link opened on a peripheral from an earlier list
            // does not carry over.
            if (wanted)
                result.push_back(std::make_shared<QtBlePeripheral>(info, address_));
        }
        co_return R::ok(std::move(result));
    }

private:
    QBluetoothAddress address_; // null: the system's default adapter
    std::vector<QBluetoothUuid> filter_;
    std::unique_ptr<QBluetoothDeviceDiscoveryAgent, LaterDeleter> agent_;
    std::optional<std::string> scanError_;
};

class QtBleCentral : public BleCentral {
public:
    QCoro::Task<BleResult<BleAdapterList>> adapters() override {
        BleAdapterList result;
        for (const QBluetoothHostInfo& host : QBluetoothLocalDevice::allDevices())
            result.push_back(std::make_shared<QtBleAdapter>(host.address()));
        // The single fallback adapter has a null address, which startScan() and connect() handle
        // by leaving the address out of the Qt call.
        if (result.empty() && defaultAdapterScans())
            result.push_back(std::make_shared<QtBleAdapter>(QBluetoothAddress()));
        co_return BleResult<BleAdapterList>::ok(std::move(result));
    }

private:
    // Where the platform does not list its adapters, a scan on the default one tells
    // whether there is any: without one, start() fails at once.
    static bool defaultAdapterScans() {
        QBluetoothDeviceDiscoveryAgent probe;
        bool failed = false;
        QObject::connect(&probe, &QBluetoothDeviceDiscoveryAgent::errorOccurred, &probe,
                         [&failed] { failed = true; });
        probe.start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
        // The flag catches an error signalled during start(), the query one that is only stored.
        failed = failed || probe.error() != QBluetoothDeviceDiscoveryAgent::NoError;
        if (probe.isActive())
            probe.stop();
        return !failed;
    }
};

} // namespace

// The central holds no state, so a new one can be made on each call; links live in the
// peripherals.
BleCentralFactory qtBleCentralFactory() {
    return []() -> std::shared_ptr<BleCentral> { return std::make_shared<QtBleCentral>(); };
}

} // namespace ostrel
