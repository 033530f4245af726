/*
 * Serves Modbus TCP clients by cutting each socket's stream into frames, letting the registers
 * answer and wrapping the answer in the request's own transaction number. Signals of the model
 * drive the rest: when a device or network restart begins, goSilent() closes the listener and the
 * connections, and when it ends, comeBack() listens again on the remembered address.
 */
#include "modbus/modbus_tcp_server.h"

#include "model/device_model.h"
#include "modbus/register_map.h"

#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace nodeq_sim {
namespace {

constexpr int kHeaderBytes = 7; // transaction, protocol, length, unit
constexpr int kMaxPduBytes = 253;
constexpr int kGatewayTargetFailed = 11;
constexpr int kRelistenRetryMs = 500;

quint16 get16(const QByteArray& data, int at) {
    return quint16(quint8(data[at]) << 8 | quint8(data[at + 1]));
}

} // namespace

ModbusTcpServer::ModbusTcpServer(DeviceModel& model, ModbusRegisters& registers, QObject* parent)
    : QObject(parent), model_(model), registers_(registers) {
    connect(&server_, &QTcpServer::newConnection, this, &ModbusTcpServer::accept);
    connect(&model_, &DeviceModel::restartBegan, this, &ModbusTcpServer::goSilent);
    connect(&model_, &DeviceModel::restartEnded, this, &ModbusTcpServer::comeBack);
    connect(&model_, &DeviceModel::networkRestartBegan, this, &ModbusTcpServer::goSilent);
    connect(&model_, &DeviceModel::networkRestartEnded, this, &ModbusTcpServer::comeBack);
}

bool ModbusTcpServer::listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!server_.listen(address, port)) {
        if (error)
            *error = server_.errorString();
        return false;
    }
    // Keeps what was really bound: if port 0 was asked for, comeBack() must return to the port the
    // system chose, not to a new one.
    address_ = server_.serverAddress();
    port_ = server_.serverPort();
    return true;
}

void ModbusTcpServer::accept() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // Closed sockets delete themselves, which turns their QPointer null; those entries are
        // swept out here so the list does not grow with each connection.
        sockets_.removeAll(nullptr);
        sockets_.append(socket);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
    }
}

void ModbusTcpServer::serve(QTcpSocket* socket) {
    // Whole frames only; a frame that cannot be Modbus TCP ends the connection.
    while (socket->bytesAvailable() >= kHeaderBytes) {
        const QByteArray header = socket->peek(kHeaderBytes);
        const int length = get16(header, 4); // unit + PDU
        // The protocol field must be 0. A length of 2 is the unit and a function code, so
        // request[0] exists further down; 254 is the unit and the largest PDU.
        if (get16(header, 2) != 0 || length < 2 || length > kMaxPduBytes + 1) {
            socket->abort();
            return;
        }
        // Six bytes precede what the length counts, so a register read with length 6 takes 12. The
        // header was only peeked at, so the next readyRead finds the frame from its start.
        if (socket->bytesAvailable() < 6 + length)
            return;
        const QByteArray frame = socket->read(6 + length);
        if (registers_.faults().noAnswer)
            continue;
        const int unit = quint8(frame[6]);
        const QByteArray request = frame.mid(kHeaderBytes);
        std::optional<QByteArray> answer;
        if (unit == kUnit) {
            answer = registers_.answer(request);
        } else {
            // The exception is built here without asking the registers: function 3 for unit 1
            // gives the bytes 0x83 0x0B.
            answer = QByteArray(1, char(quint8(request[0]) | 0x80));
            answer->append(char(kGatewayTargetFailed));
        }
        if (!answer)
            continue;
        QByteArray reply = frame.left(4); // transaction and protocol as asked
        // The length counts the unit byte too, hence one more than the answer.
        reply.append(char((answer->size() + 1) >> 8));
        reply.append(char((answer->size() + 1) & 0xFF));
        reply.append(char(unit));
        reply.append(*answer);
        socket->write(reply);
    }
}

void ModbusTcpServer::goSilent() {
    server_.close();
    for (const QPointer<QTcpSocket>& socket : sockets_) {
        if (socket)
            socket->abort();
    }
    sockets_.clear();
}

void ModbusTcpServer::comeBack() {
    if (server_.isListening() || server_.listen(address_, port_))
        return;
    QTextStream(stderr) << "nodeq-sim: cannot listen again for Modbus TCP: "
                        << server_.errorString() << ", retrying" << Qt::endl;
    // Another restart may have begun during the wait. The retry then gives up, and the end of that
    // restart calls comeBack() anew.
    QTimer::singleShot(kRelistenRetryMs, this, [this] {
        if (!model_.restarting() && !model_.networkRestarting())
            comeBack();
    });
}

} // namespace nodeq_sim
