#include "modbus/modbus_link.h"

#include "async/deadline.h"

#include <QCoreApplication>
#include <QModbusReply>
#include <QModbusTcpClient>
#include <QRegularExpression>
#include <climits>

namespace ostrel {
namespace {

// Our own limits govern: the client must neither give up nor retry by itself.
constexpr int kClientTimeoutMs = 600000;

bool isStrictIpv4(const QString& text) {
    static const QRegularExpression octets(QStringLiteral(
        "^(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})\\.(0|[1-9][0-9]{0,2})$"));
    const auto match = octets.match(text);
    if (!match.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (match.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// For a deadline that never expires, remainingTime() gives -1, which the clamp below would turn
// into 0, an immediate time-out. That case is therefore answered first.
int remainingMs(const QDeadlineTimer& deadline) {
    if (deadline.isForever())
        return INT_MAX;
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

} // namespace

std::variant<QHostAddress, std::string> modbusAddress(const std::string& host) {
    const QString text = QString::fromStdString(host);
    if (isStrictIpv4(text))
        return QHostAddress(text);
    if (text.startsWith('[') && text.endsWith(']')) {
        QHostAddress v6(text.mid(1, text.size() - 2));
        if (v6.protocol() == QAbstractSocket::IPv6Protocol)
            return v6;
    }
    return std::string("invalid socket address syntax");
}

std::string modbusExceptionText(int code) {
    switch (code) {
    case 1:
        return "Illegal function";
    case 2:
        return "Illegal data address";
    case 3:
        return "Illegal data value";
    case 4:
        return "Server device failure";
    case 5:
        return "Acknowledge";
    case 6:
        return "Server device busy";
    case 8:
        return "Memory parity error";
    case 10:
        return "Gateway path unavailable";
    case 11:
        return "Gateway target device failed to respond";
    default:
        return "Custom";
    }
}

ModbusLink::ModbusLink(std::unique_ptr<QModbusClient> client, int unit, QDeadlineTimer deadline)
    : client_(std::move(client)), unit_(unit), deadline_(deadline) {
    client_->setTimeout(kClientTimeoutMs);
    client_->setNumberOfRetries(0);
}

// Members are destroyed after this body, so client_ is still alive here and a connection that is
// open or being set up can be closed first.
ModbusLink::~ModbusLink() {
    if (client_->state() != QModbusDevice::UnconnectedState)
        client_->disconnectDevice();
}

// Wake-ups from the client's signals are queued on the application object: the coroutine
// must never go on inside the client's own code, since it may then delete the client. The
// signal is shared so that a late queued call finds it alive.
namespace {
template <typename Sender, typename Signal>
QMetaObject::Connection wakeLaterOn(const Sender* sender, Signal signal,
                                    const std::shared_ptr<WakeSignal>& wake) {
    return QObject::connect(
        sender, signal, QCoreApplication::instance(), [wake] { wake->fire(); },
        Qt::QueuedConnection);
}
} // namespace

// Returns nullopt both on success and on time-out, so the caller must look at timedOut() before
// taking nullopt for a connection.
QCoro::Task<std::optional<std::string>> ModbusLink::open() {
    auto settled = std::make_shared<WakeSignal>();
    auto states = QObject::connect(
        client_.get(), &QModbusDevice::stateChanged, QCoreApplication::instance(),
        [settled](QModbusDevice::State state) {
            if (state == QModbusDevice::ConnectedState ||
                state == QModbusDevice::UnconnectedState) {
                settled->fire();
            }
        },
        Qt::QueuedConnection);
    // An error only wakes the loop below. The client's state decides whether the attempt is over,
    // and if it is still connecting the wait goes on.
    auto errors = QObject::connect(
        client_.get(), &QModbusDevice::errorOccurred, QCoreApplication::instance(),
        [settled](QModbusDevice::Error) { settled->fire(); }, Qt::QueuedConnection);
    // Both signals are hooked up before this call, so a state change made during it is not missed.
    if (!client_->connectDevice()) {
        QObject::disconnect(states);
        QObject::disconnect(errors);
        co_return client_->errorString().toStdString();
    }
    // The state is read afresh on each pass instead of being taken from the signal, so a client
    // that has already settled skips the wait.
    while (client_->state() != QModbusDevice::ConnectedState &&
           client_->state() != QModbusDevice::UnconnectedState) {
        const bool inTime = co_await waitUntilFiredOr(*settled, remainingMs(deadline_));
        if (!inTime) {
            timedOut_ = true;
            break;
        }
        settled->reset(); // for a later state change, if any
    }
    QObject::disconnect(states);
    QObject::disconnect(errors);
    if (timedOut_)
        co_return std::nullopt;
    if (client_->state() != QModbusDevice::ConnectedState) {
        const QString text = client_->errorString();
        co_return text.isEmpty() ? std::string("Connection refused") : text.toStdString();
    }
    co_return std::nullopt;
}

// Every request passes through here. The answer starts as Kind::Error, so the early returns for
// client failures only need to fill in the text.
QCoro::Task<ModbusAnswer> ModbusLink::send(QModbusRequest request, bool expectsRegisters) {
    ModbusAnswer answer;
    // An expired deadline is recorded in timedOut_ and nothing is sent, so no request starts that
    // could not be waited for.
    if (timedOut_ || deadline_.hasExpired()) {
        timedOut_ = true;
        answer.kind = ModbusAnswer::Kind::TimedOut;
        co_return answer;
    }
    // The caller owns the reply; the unique_ptr deletes it on every way out, a time-out included.
    std::unique_ptr<QModbusReply> reply(client_->sendRawRequest(request, unit_));
    if (!reply) {
        answer.error = client_->errorString().toStdString();
        co_return answer;
    }
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // use up the rest of the deadline.
    if (!reply->isFinished()) {
        auto done = std::make_shared<WakeSignal>();
        wakeLaterOn(reply.get(), &QModbusReply::finished, done);
        if (!co_await waitUntilFiredOr(*done, remainingMs(deadline_))) {
            timedOut_ = true;
            answer.kind = ModbusAnswer::Kind::TimedOut;
            co_return answer;
        }
    }
    const QModbusResponse response = reply->rawResult();
    // Tested before error(), because Qt also reports an exception answer as a protocol error, and
    // returning there would lose the exception code.
    if (response.isException()) {
        answer.kind = ModbusAnswer::Kind::Exception;
        answer.exceptionCode = int(response.exceptionCode());
        co_return answer;
    }
    if (reply->error() != QModbusDevice::NoError) {
        answer.error = reply->errorString().toStdString();
        co_return answer;
    }
    answer.kind = ModbusAnswer::Kind::Values;
    if (expectsRegisters) {
        // The first byte announces how many bytes follow, but no more are read than arrived. Bytes
        // 04 00 0A 01 02 give min(4, 4) / 2 = 2 registers, 10 and 258; without the last byte,
        // min(4, 3) / 2 = 1 and only 10 is returned.
        const QByteArray data = response.data();
        // byte count, then big-endian registers
        const int count = data.isEmpty() ? 0 : std::min<int>(quint8(data[0]), data.size() - 1) / 2;
        for (int i = 0; i < count; ++i) {
            answer.values.push_back(
                std::uint16_t(quint8(data[1 + 2 * i]) << 8 | quint8(data[2 + 2 * i])));
        }
    }
    co_return answer;
}

// This hands on the task of send(), which uses the link's members after its wait, so the link must
// outlive the task.
QCoro::Task<ModbusAnswer> ModbusLink::readInputRegisters(quint16 start, quint16 count) {
    return send(QModbusRequest(QModbusPdu::ReadInputRegisters, start, count), true);
}

QCoro::Task<ModbusAnswer> ModbusLink::readHoldingRegisters(quint16 start, quint16 count) {
    return send(QModbusRequest(QModbusPdu::ReadHoldingRegisters, start, count), true);
}

QCoro::Task<ModbusAnswer> ModbusLink::writeRegister(quint16 address, std::uint16_t value) {
    return send(QModbusRequest(QModbusPdu::WriteSingleRegister, address, value), false);
}

QCoro::Task<ModbusAnswer> ModbusLink::writeRegisters(quint16 start,
                                                     std::vector<std::uint16_t> values) {
    // start, count, byte count, then the registers, big-endian; sent as asked: no count or
    // length check of ours.
    auto put16 = [](QByteArray& out, quint16 v) {
        out.append(char(v >> 8));
        out.append(char(v & 0xFF));
    };
    // Start 16 with values 1 and 515 becomes 00 10, 00 02, 04, 00 01, 02 03: start, register
    // count, byte count, registers.
    QByteArray data;
    put16(data, start);
    put16(data, quint16(values.size()));
    data.append(char(quint8(values.size() * 2)));
    for (std::uint16_t v : values)
        put16(data, v);
    return send(QModbusRequest(QModbusPdu::WriteMultipleRegisters, data), false);
}

std::unique_ptr<ModbusLink> tcpLink(const QHostAddress& address, QDeadlineTimer deadline) {
    auto client = std::make_unique<QModbusTcpClient>();
    // The client reads "{address}:{port}" as a URL: an IPv6 address needs its brackets.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? '[' + address.toString() + ']'
                             : address.toString();
    client->setConnectionParameter(QModbusDevice::NetworkAddressParameter, host);
    client->setConnectionParameter(QModbusDevice::NetworkPortParameter, kModbusTcpPort);
    return std::make_unique<ModbusLink>(std::move(client), kNodeQUnit, deadline);
}

} // namespace ostrel
