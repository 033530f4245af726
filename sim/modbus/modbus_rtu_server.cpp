/*
 * Answers Modbus RTU requests arriving on a serial port. Bytes collect in buffer_, takeFrames()
 * cuts them into frames by the length their function code implies and by the CRC, and
 * handleFrame() passes the part between unit and CRC to the registers and writes the answer back.
 * Bytes that form no such frame wait until gap_ reports silence, which settles them as one frame
 * or as noise.
 */
#include "modbus/modbus_rtu_server.h"

#include "model/device_model.h"
#include "modbus/register_map.h"

namespace nodeq_sim {
namespace {

constexpr int kBroadcast = 0;
constexpr int kMinFrameBytes = 4; // unit, function, CRC

// The length of a request frame, from its first bytes; 0 when not known (yet).
int requestLength(const QByteArray& buffer) {
    if (buffer.size() < 2)
        return 0;
    switch (quint8(buffer[1])) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
        return 8; // unit, function, two 16-bit fields, CRC
    case 15:
    case 16:
        // Byte 6 counts the data bytes after it, so a frame is 7 bytes, the data and 2 of CRC.
        // Writing 2 registers carries 4 data bytes, which makes 13.
        return buffer.size() < 7 ? 0 : 9 + quint8(buffer[6]);
    default:
        return 0;
    }
}

bool crcMatches(const QByteArray& frame) {
    if (frame.size() < kMinFrameBytes)
        return false;
    const quint16 crc = ModbusRtuServer::crc16(frame.left(frame.size() - 2));
    return quint8(frame[frame.size() - 2]) == (crc & 0xFF) &&
           quint8(frame[frame.size() - 1]) == (crc >> 8);
}

} // namespace

// Shifts right, lowest bit first, which is why the polynomial appears in its reflected form
// 0xA001. Checking requests and closing replies both rely on this one function.
quint16 ModbusRtuServer::crc16(const QByteArray& bytes) {
    quint16 crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

ModbusRtuServer::ModbusRtuServer(DeviceModel& model, ModbusRegisters& registers,
                                 SerialSettings settings, QObject* parent)
    : QObject(parent), model_(model), registers_(registers), settings_(std::move(settings)) {
    gap_.setSingleShot(true);
    gap_.setInterval(kFrameGapMs);
    connect(&gap_, &QTimer::timeout, this, [this] { takeFrames(true); });
    connect(&port_, &QSerialPort::readyRead, this, &ModbusRtuServer::onReadyRead);
}

bool ModbusRtuServer::open(QString* error) {
    port_.setPortName(settings_.path);
    port_.setBaudRate(settings_.baudRate);
    port_.setDataBits(QSerialPort::Data8);
    port_.setParity(settings_.parity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (port_.open(QIODevice::ReadWrite))
        return true;
    if (error)
        *error = port_.errorString();
    return false;
}

void ModbusRtuServer::onReadyRead() {
    buffer_.append(port_.readAll());
    takeFrames(false);
    // Each arrival that leaves bytes over restarts the timer, so silence is counted from the last
    // of them. If the buffer empties meanwhile, the timeout finds nothing to do.
    if (!buffer_.isEmpty())
        gap_.start();
}

void ModbusRtuServer::takeFrames(bool lineQuiet) {
    while (!buffer_.isEmpty()) {
        const int length = requestLength(buffer_);
        // A frame is cut off only when its CRC fits. Several requests that arrived together are
        // thus served one after the other.
        if (length > 0 && buffer_.size() >= length && crcMatches(buffer_.left(length))) {
            const QByteArray frame = buffer_.left(length);
            buffer_.remove(0, length);
            handleFrame(frame);
            continue;
        }
        if (!lineQuiet)
            return; // wait for more, or for the line to go quiet
        // Silence ends the frame: an unknown function code, or noise to drop.
        const QByteArray frame = std::exchange(buffer_, {});
        if (crcMatches(frame))
            handleFrame(frame);
    }
}

void ModbusRtuServer::handleFrame(const QByteArray& frame) {
    const int unit = quint8(frame[0]);
    if ((unit != settings_.unit && unit != kBroadcast) || model_.restarting())
        return;
    // Removes the unit in front and the 2 CRC bytes behind: an 8-byte read request leaves 5 bytes,
    // function code first. A broadcast must come through here as well, so that its write happens
    // before the reply is withheld.
    const std::optional<QByteArray> answer = registers_.answer(frame.mid(1, frame.size() - 3));
    if (!answer || unit == kBroadcast)
        return;
    QByteArray reply(1, char(unit));
    reply.append(*answer);
    const quint16 crc = crc16(reply);
    reply.append(char(crc & 0xFF));
    reply.append(char(crc >> 8));
    port_.write(reply);
}

} // namespace nodeq_sim
