/*
 * Builds Modbus request PDUs and exchanges them with a server over one blocking TCP connection.
 * The builder functions return a function code plus big-endian fields, and send() wraps such a PDU
 * in an MBAP header and reads until a full frame is in. The reply's registers() then unpacks the
 * data. modbusRequestWhenUp() repeats the whole connect-and-send round until something answers.
 */
#include "support/modbus_probe.h"

#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>

namespace nodeq_sim::test {
namespace {

void put16(QByteArray& out, int v) {
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}

} // namespace

// The PDU is function code, byte count, then big-endian pairs: 03 04 00 0A 01 02 gives {0x000A,
// 0x0102}. Both loop bounds matter: a count larger than the data stops at the data's end, and an
// odd last byte is dropped.
std::vector<std::uint16_t> ModbusReply::registers() const {
    std::vector<std::uint16_t> out;
    if (!answered || isException() || pdu.size() < 2)
        return out;
    const int bytes = quint8(pdu[1]);
    for (int i = 0; i + 1 < bytes && 3 + i < pdu.size(); i += 2)
        out.push_back(std::uint16_t(quint8(pdu[2 + i]) << 8 | quint8(pdu[3 + i])));
    return out;
}

QByteArray readRegistersPdu(int function, int start, int count) {
    QByteArray pdu(1, char(function));
    put16(pdu, start);
    put16(pdu, count);
    return pdu;
}

QByteArray writeRegisterPdu(int address, int value) {
    QByteArray pdu(1, char(6));
    put16(pdu, address);
    put16(pdu, value);
    return pdu;
}

QByteArray writeRegistersPdu(int start, const std::vector<std::uint16_t>& values) {
    QByteArray pdu(1, char(16));
    put16(pdu, start);
    put16(pdu, int(values.size()));
    // The byte count is a single byte, so it holds for up to 127 values.
    pdu.append(char(values.size() * 2));
    for (std::uint16_t v : values)
        put16(pdu, v);
    return pdu;
}

QByteArray writeCoilPdu(int address, bool on) {
    QByteArray pdu(1, char(5));
    put16(pdu, address);
    put16(pdu, on ? 0xFF00 : 0);
    return pdu;
}

std::vector<std::uint16_t> urlRegisters(const QByteArray& url) {
    // The size leaves room for at least one zero byte: "abc" fills two registers, 0x6261 and
    // 0x0063, and four characters take three, the last one 0.
    std::vector<std::uint16_t> regs(std::size_t(url.size() + 2) / 2, 0);
    for (qsizetype i = 0; i < url.size(); ++i)
        regs[std::size_t(i / 2)] |= std::uint16_t(quint8(url[i])) << (i % 2 ? 8 : 0);
    return regs;
}

ModbusTcpProbe::ModbusTcpProbe(const QString& address, quint16 port) {
    socket_.connectToHost(address, port);
    socket_.waitForConnected(2000);
}

ModbusReply ModbusTcpProbe::send(const QByteArray& pdu, int unit, int timeoutMs) {
    ModbusReply reply;
    if (!connected())
        return reply;
    QByteArray frame;
    put16(frame, ++transaction_);
    put16(frame, 0);
    // The MBAP length counts the unit byte as well as the PDU, hence the + 1.
    put16(frame, int(pdu.size()) + 1);
    frame.append(char(unit));
    frame.append(pdu);
    socket_.write(frame);
    socket_.waitForBytesWritten(1000);
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray data;
    while (!deadline.hasExpired()) {
        // At least 1 ms, because the deadline may pass after the loop's check, and Qt takes a
        // negative time as no limit.
        if (socket_.bytesAvailable() == 0 &&
            !socket_.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        data.append(socket_.readAll());
        if (data.size() >= 7) {
            const int length = quint8(data[4]) << 8 | quint8(data[5]);
            // TCP may deliver the frame in pieces, so reading goes on until the 6 bytes before the
            // unit and the announced length are there.
            if (data.size() >= 6 + length) {
                // Same transaction, same unit.
                if (data.left(2) != frame.left(2) || quint8(data[6]) != unit)
                    return reply;
                reply.answered = true;
                reply.pdu = data.mid(7, length - 1);
                return reply;
            }
        }
    }
    return reply;
}

std::optional<ModbusReply> modbusRequestWhenUp(const QString& address, const QByteArray& pdu,
                                               int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Each round needs a new probe, as the constructor is what connects. An exception reply
        // also counts as answered. The deadline is checked between rounds only, so a round already
        // begun may run past it.
        ModbusTcpProbe probe(address);
        if (probe.connected()) {
            const ModbusReply reply = probe.send(pdu);
            if (reply.answered)
                return reply;
        }
        QThread::msleep(100);
    }
    return std::nullopt;
}

} // namespace nodeq_sim::test
