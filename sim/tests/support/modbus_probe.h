#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <cstdint>
#include <optional>
#include <vector>

namespace nodeq_sim::test {

// What a Modbus request came back with: the answer PDU, or nothing in time.
struct ModbusReply {
    bool answered = false;
    QByteArray pdu; // function code and data

    bool isException() const { return answered && !pdu.isEmpty() && (quint8(pdu[0]) & 0x80); }
    int exceptionCode() const { return isException() && pdu.size() > 1 ? quint8(pdu[1]) : 0; }
    // The registers of a read answer.
    std::vector<std::uint16_t> registers() const;
};

// PDUs of the requests the tests send.
QByteArray readRegistersPdu(int function, int start, int count);
QByteArray writeRegisterPdu(int address, int value);
QByteArray writeRegistersPdu(int start, const std::vector<std::uint16_t>& values);
QByteArray writeCoilPdu(int address, bool on);
// The URL as the firmware download registers hold it: low byte first, zero-terminated.
std::vector<std::uint16_t> urlRegisters(const QByteArray& url);

// A blocking Modbus TCP client over one connection, with raw MBAP frames.
class ModbusTcpProbe {
public:
    explicit ModbusTcpProbe(const QString& address, quint16 port = 502);
    bool connected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    ModbusReply send(const QByteArray& pdu, int unit = 255, int timeoutMs = 3000);

private:
    QTcpSocket socket_;
    quint16 transaction_ = 0x1200;
};

// A Modbus TCP probe that retries connecting while the simulator starts or restarts.
std::optional<ModbusReply> modbusRequestWhenUp(const QString& address, const QByteArray& pdu,
                                               int timeoutMs = 10000);

} // namespace nodeq_sim::test
