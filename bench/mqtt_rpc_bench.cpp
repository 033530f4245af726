// getStatus round trips over MQTT: a real mosquitto broker on a free loopback port and nodeq-sim
// connected to it as the device. In the same run, the configurator (batch mode: mqtt_connect,
// then one mqtt_rpc line at a time, each answer awaited before the next line) and a minimal
// blocking libmosquitto client with TCP_NODELAY make the same request/answer round trips
// (request at QoS 1 on the RPC topic, answer on its /response topic). Prints the median round
// trip of each and their ratio (ours / peer's; lower is better), twice: with a broker that
// sets TCP_NODELAY on its client sockets (the like-for-like figure), and with the broker as
// installed, which leaves Nagle's algorithm on and so makes a client that delays its ACKs
// wait for them. Also prints the floor of batch mode: a line refused before anything runs.
//
//   ostrel_mqtt_rpc_bench APP SIM [COUNT]
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <mosquitto.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kTopic[] = "bench/nodeq/rpc";
constexpr char kRequest[] = R"({"method":"getStatus","params":null})";
constexpr int kWarmUp = 50;
constexpr int kBlock = 100; // round trips of one client before the other's turn

// Ends the run; the broker and the simulator are stopped on the way out.
[[noreturn]] void die(const std::string& text) {
    throw std::runtime_error(text);
}

struct Stats {
    double medianUs = 0;
    double p90Us = 0;
};

Stats statsOf(std::vector<qint64> ns) {
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2] / 1e3, ns[ns.size() * 9 / 10] / 1e3};
}

// A mosquitto broker of its own on a free loopback port.
class Broker {
public:
    explicit Broker(bool noDelay) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            die("cannot write the broker's configuration");
        conf.write("listener " + QByteArray::number(port_) +
                   " 127.0.0.1\nallow_anonymous true\npersistence false\n" +
                   (::geteuid() == 0 ? "user root\n" : "") +
                   (noDelay ? "set_tcp_nodelay true\n" : ""));
        conf.close();
        const QString program = QFile::exists(QStringLiteral("/usr/sbin/mosquitto"))
                                    ? QStringLiteral("/usr/sbin/mosquitto")
                                    : QStringLiteral("mosquitto");
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(program, {QStringLiteral("-c"), conf.fileName()});
        if (!process_.waitForStarted(5000))
            die("cannot start mosquitto");
        for (int i = 0; i < 250; ++i) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port_);
            if (socket.waitForConnected(100))
                return;
            QThread::msleep(20);
        }
        die("mosquitto does not accept connections");
    }
    ~Broker() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    quint16 port() const { return port_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// Reads one line from a process's stdout; empty on time-out or end.
QByteArray readLine(QProcess& process, QByteArray& buffer, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0) {
            QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            return line;
        }
        if (deadline.hasExpired() || process.state() != QProcess::Running)
            return {};
        if (process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            buffer += process.readAllStandardOutput();
    }
}

// The configurator in batch mode, connected to the broker.
class OurClient {
public:
    OurClient(const QString& app, quint16 port) {
        process_.start(app, {QStringLiteral("--batch")});
        if (!process_.waitForStarted(10000))
            die("cannot start " + app.toStdString());
        const QByteArray connected =
            call(R"({"command":"mqtt_connect","args":{"host":"127.0.0.1","port":)" +
                 QByteArray::number(port) + R"(,"topic":")" + kTopic +
                 R"(","username":"","password":""}})");
        if (!connected.contains(R"("ok":true)"))
            die("mqtt_connect failed: " + connected.toStdString());
    }
    ~OurClient() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }

    // One mqtt_rpc line, from writing it to reading its answer.
    qint64 roundTrip() {
        clock_.start();
        const QByteArray answer =
            call(R"({"command":"mqtt_rpc","args":{"method":"getStatus","params":null}})");
        const qint64 ns = clock_.nsecsElapsed();
        if (!answer.contains(R"("ok":true)") || !answer.contains(R"("version")"))
            die("mqtt_rpc failed: " + answer.toStdString());
        return ns;
    }
    // A line refused for its missing argument: the pipes, the stdin thread and the JSON, no
    // MQTT.
    qint64 refusedLine() {
        clock_.start();
        const QByteArray answer = call(R"({"command":"mqtt_rpc","args":{}})");
        const qint64 ns = clock_.nsecsElapsed();
        if (!answer.contains(R"("ok":false)"))
            die("the argument check did not refuse: " + answer.toStdString());
        return ns;
    }

private:
    QByteArray call(const QByteArray& line) {
        process_.write(line + '\n');
        return readLine(process_, buffer_, 20000);
    }

    QProcess process_;
    QByteArray buffer_;
    QElapsedTimer clock_;
};

// The peer: libmosquitto's own blocking loop, nothing else. Subscribed to the same response
// topic as we are, it also receives our answers; it reads those it is told of before its own
// round trips.
class PeerClient {
public:
    explicit PeerClient(quint16 port) {
        mosquitto_lib_init();
        m_ = mosquitto_new("mqtt-rpc-bench-peer", true, this);
        if (!m_)
            die("mosquitto_new failed");
        mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_int_option(m_, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_, [](mosquitto*, void* self, int rc) {
            static_cast<PeerClient*>(self)->connected_ = rc == 0;
        });
        mosquitto_subscribe_callback_set(m_, [](mosquitto*, void* self, int, int, const int*) {
            static_cast<PeerClient*>(self)->subscribed_ = true;
        });
        mosquitto_message_callback_set(
            m_, [](mosquitto*, void* self, const mosquitto_message* message) {
                auto* peer = static_cast<PeerClient*>(self);
                peer->answer_.assign(static_cast<const char*>(message->payload),
                                     std::size_t(message->payloadlen));
                ++peer->received_;
            });
        if (mosquitto_connect(m_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
            die("peer: cannot connect");
        loopUntil([this] { return connected_; }, "CONNACK");
        const std::string responses = std::string(kTopic) + "/response";
        mosquitto_subscribe(m_, nullptr, responses.c_str(), 0);
        loopUntil([this] { return subscribed_; }, "SUBACK");
    }
    ~PeerClient() {
        mosquitto_disconnect(m_);
        mosquitto_destroy(m_);
        mosquitto_lib_cleanup();
    }

    // Answers to other clients' requests, to be read before the next round trip.
    void expectOthers(int count) { expected_ += count; }

    // One request, from mosquitto_publish to the answer's message callback.
    qint64 roundTrip() {
        loopUntil([this] { return received_ >= expected_; }, "answers to our requests");
        ++expected_;
        clock_.start();
        mosquitto_publish(m_, nullptr, kTopic, int(sizeof kRequest - 1), kRequest, 1, false);
        loopUntil([this] { return received_ >= expected_; }, "answer");
        const qint64 ns = clock_.nsecsElapsed();
        if (answer_.find("\"version\"") == std::string::npos)
            die("peer: unexpected answer " + answer_);
        return ns;
    }

private:
    template <typename Done> void loopUntil(Done done, const char* what) {
        const QDeadlineTimer deadline(15000);
        while (!done()) {
            const int rc = mosquitto_loop(m_, 1000, 1);
            if (rc != MOSQ_ERR_SUCCESS || deadline.hasExpired())
                die(std::string("peer: no ") + what + ": " + mosquitto_strerror(rc));
        }
    }

    mosquitto* m_ = nullptr;
    bool connected_ = false;
    bool subscribed_ = false;
    long long received_ = 0;
    long long expected_ = 0;
    std::string answer_;
    QElapsedTimer clock_;
};

// One broker and the simulator on it; then blocks of our round trips and the peer's in turn,
// so that the machine's changing load falls on both alike.
void compare(const QString& app, const QString& sim, int count, bool brokerNoDelay) {
    Broker broker(brokerNoDelay);
    QProcess device;
    device.start(sim, {QStringLiteral("--mqtt-broker"),
                       QStringLiteral("127.0.0.1:%1").arg(broker.port()),
                       QStringLiteral("--mqtt-topic"), QString::fromLatin1(kTopic),
                       QStringLiteral("--password"), QStringLiteral("bench")});
    if (!device.waitForStarted(10000))
        die("cannot start " + sim.toStdString());
    QByteArray buffer;
    const QByteArray ready = readLine(device, buffer, 15000);
    if (!ready.contains("MQTT device on topic"))
        die("nodeq-sim did not connect: " + ready.toStdString() +
            device.readAllStandardError().toStdString());

    PeerClient peer(broker.port());
    OurClient ours(app, broker.port());
    std::vector<qint64> ourTimes, floorTimes, peerTimes;
    for (int done = -kWarmUp; done < count;) {
        const int block = done < 0 ? kWarmUp : std::min(kBlock, count - done);
        for (int i = 0; i < block; ++i) {
            const qint64 roundTrip = ours.roundTrip();
            const qint64 floor = ours.refusedLine();
            if (done >= 0) {
                ourTimes.push_back(roundTrip);
                floorTimes.push_back(floor);
            }
        }
        peer.expectOthers(block);
        for (int i = 0; i < block; ++i) {
            const qint64 roundTrip = peer.roundTrip();
            if (done >= 0)
                peerTimes.push_back(roundTrip);
        }
        done += block;
    }
    device.terminate();
    device.waitForFinished(5000);

    const Stats core = statsOf(ourTimes), floor = statsOf(floorTimes), other = statsOf(peerTimes);
    std::printf("mqtt_rpc getStatus x%d, broker %s: core median %.3f ms (p90 %.3f; batch "
                "floor %.3f), libmosquitto peer median %.3f ms (p90 %.3f), ratio core/peer "
                "%.3g\n",
                count, brokerNoDelay ? "with set_tcp_nodelay" : "as installed (Nagle on)",
                core.medianUs / 1e3, core.p90Us / 1e3, floor.medianUs / 1e3, other.medianUs / 1e3,
                other.p90Us / 1e3, core.medianUs / other.medianUs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ostrel_mqtt_rpc_bench APP SIM [COUNT]\n");
        return 2;
    }
    try {
        const QString app = QString::fromLocal8Bit(argv[1]);
        const QString sim = QString::fromLocal8Bit(argv[2]);
        const int count = argc > 3 ? std::max(10, std::atoi(argv[3])) : 1000;
        compare(app, sim, count, true);
        // A tenth as many: here the peer waits about 40 ms a round trip.
        compare(app, sim, std::max(50, count / 10), false);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mqtt_rpc bench: %s\n", e.what());
        return 1;
    }
}
