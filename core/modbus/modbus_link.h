#pragma once

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QModbusClient>
#include <QModbusPdu>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

// The Modbus unit every TCP request to a NodeQ addresses.
inline constexpr int kNodeQUnit = 255;
inline constexpr quint16 kModbusTcpPort = 502;

// "{host}:502" as a socket address: `host` must be a literal IPv4 address or a bracketed
// IPv6 one. Otherwise "invalid socket address syntax".
std::variant<QHostAddress, std::string> modbusAddress(const std::string& host);

// "Illegal data address" and the rest; "Custom" for codes without a name.
std::string modbusExceptionText(int code);

// What one request came back with.
struct ModbusAnswer {
    enum class Kind { Values, Exception, Error, TimedOut } kind = Kind::Error;
    std::vector<std::uint16_t> values; // registers read (empty for writes)
    int exceptionCode = 0;
    std::string error; // the client's text
};

// One Modbus client connection (TCP or RTU) whose every step shares one deadline.
class ModbusLink {
public:
    explicit ModbusLink(std::unique_ptr<QModbusClient> client, int unit, QDeadlineTimer deadline);
    ~ModbusLink();

    // Connects; the client's error text on failure, "" on time-out is reported as nullopt
    // with timedOut() true.
    QCoro::Task<std::optional<std::string>> open();
    bool timedOut() const { return timedOut_; }
    void setDeadline(QDeadlineTimer deadline) { deadline_ = deadline; }

    QCoro::Task<ModbusAnswer> readInputRegisters(quint16 start, quint16 count);
    QCoro::Task<ModbusAnswer> readHoldingRegisters(quint16 start, quint16 count);
    QCoro::Task<ModbusAnswer> writeRegisters(quint16 start, std::vector<std::uint16_t> values);
    QCoro::Task<ModbusAnswer> writeRegister(quint16 address, std::uint16_t value);

    QModbusClient& client() { return *client_; }

private:
    QCoro::Task<ModbusAnswer> send(QModbusRequest request, bool expectsRegisters);

    std::unique_ptr<QModbusClient> client_;
    int unit_;
    QDeadlineTimer deadline_;
    bool timedOut_ = false;
};

// A TCP link to the device at `address`, port 502, unit 255.
std::unique_ptr<ModbusLink> tcpLink(const QHostAddress& address, QDeadlineTimer deadline);

} // namespace ostrel
