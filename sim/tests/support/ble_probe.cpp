/*
 * Lets a test act as a blocking client of the virtual radio, exchanging one JSON object per line
 * over loopback TCP. Received bytes gather in inbox_, and nextLine() cuts them into lines. While
 * request() or rawLine() waits for its reply, it parks event lines in events_, and nextAnswer()
 * empties that queue before it reads further lines. An RPC therefore goes out as acknowledged
 * writes first, and its answer is then put together from notifications, including those that
 * arrived between the acknowledgements.
 */
#include "support/ble_probe.h"

#include <QDeadlineTimer>
#include <QtEndian>
#include <algorithm>

namespace nodeq_sim::test {

// Text of 1000 bytes gives two writes: 4 + 508 = 512 bytes, then the remaining 492. Up to 508
// bytes fit in a single write, and an empty text still gives one write holding just the zero
// length.
std::vector<QByteArray> requestWrites(const QByteArray& text) {
    QByteArray first(4, '\0');
    // The length counts the text alone, without these four bytes; nextAnswer() reads answers by
    // the same rule.
    qToLittleEndian<quint32>(quint32(text.size()), first.data());
    first += text.left(508);
    std::vector<QByteArray> writes{first};
    for (qsizetype at = 508; at < text.size(); at += 512)
        writes.push_back(text.mid(at, 512));
    return writes;
}

QByteArray rpcText(const std::string& method, const nlohmann::json& params) {
    return QByteArray::fromStdString(nlohmann::json{{"method", method}, {"params", params}}.dump());
}

BleProbe::BleProbe(quint16 port) {
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    // Blocks for up to 5 seconds. A failed connect raises nothing here, so callers learn of it
    // from connected().
    socket_.waitForConnected(5000);
}

BleProbe::Json BleProbe::nextLine(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // The buffer is searched before the deadline and the socket state, so lines already
        // received are still handed out after a timeout or a close.
        const qsizetype end = inbox_.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = inbox_.left(end);
            inbox_.remove(0, end + 1);
            const Json value = Json::parse(line.toStdString(), nullptr, false);
            // A line that is not JSON shows as its text, so that a test sees it.
            return value.is_discarded() ? Json(line.toStdString()) : value;
        }
        if (deadline.hasExpired() || !connected())
            return nullptr;
        // Waits in slices of at most 100 ms, then looks at the deadline and the connection again.
        // The lower bound of 1 also keeps a negative value, which Qt takes as no time limit, from
        // reaching the socket.
        socket_.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
        inbox_ += socket_.readAll();
    }
}

BleProbe::Json BleProbe::request(const std::string& op, Json members, int timeoutMs) {
    const qint64 id = nextId_++;
    // Set after the caller's members, so an "id" or "op" among them is overwritten and the reply
    // can be matched.
    members["id"] = id;
    members["op"] = op;
    socket_.write(QByteArray::fromStdString(members.dump()) + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const Json line = nextLine(int(deadline.remainingTime()));
        if (line.is_null())
            return nullptr;
        if (line.is_object() && line.contains("event"))
            events_.push_back(line);
        else if (line.is_object() && line.value("id", Json()) == id)
            return line;
    }
}

BleProbe::Json BleProbe::rawLine(const QByteArray& line, int timeoutMs) {
    socket_.write(line + '\n');
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const Json next = nextLine(int(deadline.remainingTime()));
        // A null from nextLine() is not an object, so a timeout or a closed connection ends the
        // loop here too. No id is compared: the first line that is not an event counts as the
        // reply.
        if (!next.is_object() || !next.contains("event"))
            return next;
        events_.push_back(next);
    }
}

bool BleProbe::link(const std::string& address) {
    // The list is built in full, in order, before the loop looks at the first reply, so all three
    // requests have been made by then.
    for (const Json& step :
         {request("connect", {{"address", address}}), request("subscribe", {{"uuid", kModbusUuid}}),
          request("subscribe", {{"uuid", kRpcUuid}})}) {
        if (step.value("ok", false) != true)
            return false;
    }
    return true;
}

BleProbe::Answer BleProbe::rpc(const std::string& method, const Json& params, int timeoutMs) {
    // The qualifier picks the free function that builds the text; the plain name would find the
    // member that sends it.
    return rpcText(test::rpcText(method, params), timeoutMs);
}

BleProbe::Answer BleProbe::rpcText(const QByteArray& text, int timeoutMs) {
    Answer answer;
    // Each piece waits for its acknowledgement before the next goes out, under the default timeout
    // of request(). The caller's timeoutMs covers just the gathering of the answer.
    for (const QByteArray& piece : requestWrites(text)) {
        const Json ack =
            request("write", {{"uuid", kRpcUuid}, {"data", piece.toBase64().toStdString()}});
        if (ack.value("ok", false) != true) {
            answer.linkLost = ack.is_null();
            return answer;
        }
    }
    return nextAnswer(timeoutMs);
}

BleProbe::Answer BleProbe::nextAnswer(int timeoutMs) {
    Answer answer;
    QByteArray gathered;
    const QDeadlineTimer deadline(timeoutMs);
    while (!answer.complete) {
        Json event;
        // Notifications that arrived during the writes are queued here and are older than anything
        // still unread, so taking them first keeps the pieces in order.
        if (!events_.empty()) {
            event = events_.front();
            events_.pop_front();
        } else {
            event = nextLine(int(deadline.remainingTime()));
        }
        // Null means either that time ran out or that the connection closed; the socket state
        // tells which. Pieces gathered so far stay in the answer, but its text is left empty.
        if (event.is_null()) {
            answer.linkLost = !connected();
            return answer;
        }
        if (event.value("event", "") == "disconnected") {
            answer.linkLost = true;
            return answer;
        }
        if (event.value("event", "") != "notify")
            continue;
        const QByteArray data =
            QByteArray::fromBase64(QByteArray::fromStdString(event.value("data", "")));
        if (event.value("uuid", "") != kRpcUuid) {
            ++answer.modbusNotifications;
            continue;
        }
        answer.pieces.push_back(data);
        gathered += data;
        // The length itself may be split over notifications. With pieces of 2 and 10 bytes
        // announcing 8, the first is too short to read it, and after the second 12 - 4 = 8
        // completes the answer.
        if (gathered.size() >= 4) {
            answer.announced = qFromLittleEndian<quint32>(gathered.constData());
            answer.complete = quint64(gathered.size() - 4) >= answer.announced;
        }
    }
    answer.text = gathered.mid(4, answer.announced);
    return answer;
}

bool BleProbe::waitClosed(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (connected() && !deadline.hasExpired()) {
        // The wait also lets the socket notice the close without an event loop. What arrives
        // meanwhile is kept in inbox_ for later reads.
        socket_.waitForReadyRead(int(std::clamp<qint64>(deadline.remainingTime(), 1, 100)));
        inbox_ += socket_.readAll();
    }
    return !connected();
}

} // namespace nodeq_sim::test
