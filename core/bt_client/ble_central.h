#pragma once

#include "async/wake_signal.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ostrel {

// The small Bluetooth LE central used by the bt_ commands, with two backends: Qt Bluetooth
// (real radios, qt_ble_central.h) and a virtual radio reached over TCP (sim_ble_central.h).
// Everything runs on the thread of the Qt event loop. Failures carry the backend's own
// error text, which the commands pass on unchanged.

// Success, or the backend's error text.
using BleStatus = std::optional<std::string>; // nullopt: success

// A value, or the backend's error text.
template <typename T> struct BleResult {
    std::optional<T> value;
    std::string error;

    static BleResult ok(T v) { return BleResult{std::move(v), {}}; }
    static BleResult fail(std::string text) { return BleResult{std::nullopt, std::move(text)}; }
    explicit operator bool() const { return value.has_value(); }
};

// The 16-bit identifier `id` in the Bluetooth base UUID.
inline QBluetoothUuid bleUuid16(quint16 id) {
    return QBluetoothUuid(id);
}

// Property flags of a characteristic (the GATT bits).
enum BleCharProperty : quint32 {
    kBleBroadcast = 0x01,
    kBleRead = 0x02,
    kBleWriteNoResponse = 0x04,
    kBleWrite = 0x08,
    kBleNotify = 0x10,
    kBleIndicate = 0x20,
};

struct BleCharacteristic {
    QBluetoothUuid uuid;
    QBluetoothUuid service;
    quint32 properties = 0; // BleCharProperty bits
    std::vector<QBluetoothUuid> descriptors;
};

// What a peripheral advertises about itself.
struct BlePeripheralProperties {
    std::uint64_t address = 0; // 48 bits, most significant byte first when written
    std::optional<std::string> localName;
};

// Notifications of a connected peripheral, from the moment the stream was opened until the
// link closes. Backends feed it; one consumer reads it.
class BleNotificationStream : public std::enable_shared_from_this<BleNotificationStream> {
public:
    struct Notification {
        QBluetoothUuid characteristic;
        QByteArray value;
    };
    struct Next {
        enum Kind { Item, Closed, TimedOut } kind;
        Notification notification;
    };

    // Backend side. Safe to call from inside a socket's or controller's own signal: the
    // reader is resumed later from the event loop.
    void push(Notification notification);
    void close();
    bool isClosed() const { return closed_; }

    // The next notification in arrival order; Closed once the link closed and everything
    // before that was read; TimedOut when `deadline` passes first.
    QCoro::Task<Next> next(QDeadlineTimer deadline);

private:
    void wakeReader();

    std::deque<Notification> queue_;
    bool closed_ = false;
    std::shared_ptr<WakeSignal> reader_;
};

// Streams a backend hands out for one link: each gets every later notification.
class BleStreamFanout {
public:
    std::shared_ptr<BleNotificationStream> open();
    void push(const QBluetoothUuid& characteristic, const QByteArray& value);
    // Ends every open stream.
    void closeAll();

private:
    std::vector<std::weak_ptr<BleNotificationStream>> streams_;
};

class BlePeripheral {
public:
    virtual ~BlePeripheral() = default;

    // Address and local name. An error, or no value, when they cannot be read.
    virtual BleResult<BlePeripheralProperties> properties() const = 0;
    virtual QCoro::Task<BleStatus> connect() = 0;
    virtual QCoro::Task<BleStatus> disconnect() = 0;
    virtual QCoro::Task<BleStatus> discoverServices() = 0;
    // The characteristics of every service found by the last discovery.
    virtual std::vector<BleCharacteristic> characteristics() const = 0;
    virtual QCoro::Task<BleStatus> enableNotifications(BleCharacteristic characteristic) = 0;
    // An acknowledged write.
    virtual QCoro::Task<BleStatus> writeWithResponse(BleCharacteristic characteristic,
                                                     QByteArray value) = 0;
    // A stream of the notifications received from now until the link closes.
    virtual QCoro::Task<BleResult<std::shared_ptr<BleNotificationStream>>> notifications() = 0;
};

using BlePeripheralList = std::vector<std::shared_ptr<BlePeripheral>>;

class BleAdapter {
public:
    virtual ~BleAdapter() = default;

    // Scans for peripherals advertising one of `services`.
    virtual QCoro::Task<BleStatus> startScan(std::vector<QBluetoothUuid> services) = 0;
    virtual QCoro::Task<BleStatus> stopScan() = 0;
    // The peripherals the adapter knows from its scan, in the backend's order.
    virtual QCoro::Task<BleResult<BlePeripheralList>> peripherals() = 0;
};

using BleAdapterList = std::vector<std::shared_ptr<BleAdapter>>;

// The backend's manager.
class BleCentral {
public:
    virtual ~BleCentral() = default;
    virtual QCoro::Task<BleResult<BleAdapterList>> adapters() = 0;
};

// Creates a manager; called once per scan.
using BleCentralFactory = std::function<std::shared_ptr<BleCentral>()>;

} // namespace ostrel
