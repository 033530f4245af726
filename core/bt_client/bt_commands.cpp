/*
 * Implements the Bluetooth commands: scan, connect, disconnect, and a request with its answer.
 * They pass state through BtState: a scan stores the peripherals, a connect finds one by its
 * address text and stores the link and its RPC characteristic, and btRpc uses both, so the calls
 * must come in that order. The handlers are coroutines that can interleave where they wait, which
 * is why the shared fields are read and written under their own locks, while rpcLock covers a
 * whole exchange.
 */
#include "bt_client/bt_commands.h"

#include "async/deadline.h"
#include "bridge/json_text.h"
#include "bt_client/bt_state.h"

#include <QtEndian>
#include <cstdio>

namespace ostrel {
namespace {

constexpr quint16 kNodeqService = 0xABF0;
constexpr quint16 kModbusChar = 0xABF1;
constexpr quint16 kRpcChar = 0xABF2;

constexpr qsizetype kMaxWrite = 512;
// A little-endian 32-bit length precedes the text in both directions.
constexpr qsizetype kPrefixBytes = 4;
// The longest answer gathered: the device's largest (a configuration carrying certificates, a
// chunk of 100 log entries) is tens of kilobytes.
constexpr quint32 kMaxAnswerBytes = 4 * 1024 * 1024;

const char* const kPairingMessage =
    "Error de vinculación BLE. Si ya emparejaste este NodeQ antes, andá a Configuración → "
    "Bluetooth y dispositivos, encontrá el NodeQ, hacé clic en Quitar dispositivo, y volvé a "
    "conectar.";

std::optional<BleCharacteristic> findCharacteristic(const std::vector<BleCharacteristic>& list,
                                                    quint16 id) {
    const QBluetoothUuid wanted = bleUuid16(id);
    for (const BleCharacteristic& c : list) {
        if (c.uuid == wanted)
            return c;
    }
    return std::nullopt;
}

// Looks for a marker anywhere in the error text, with case respected. btConnect applies it only to
// connect() errors; later steps report their errors as they are.
bool meansBrokenPairing(const std::string& error) {
    for (const char* marker : {"0x80000013", "closed", "cerró"}) {
        if (error.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

// The context is held by reference across every wait, so it must outlive the command.
QCoro::Task<Outcome> listBtDevices(CommandContext& context, CommandArgs) {
    BtState& state = context.bt;
    std::shared_ptr<BleCentral> central = state.makeCentral();
    auto adapters = co_await central->adapters();
    if (!adapters)
        co_return Outcome::failure(adapters.error);
    if (adapters.value->empty())
        co_return Outcome::failure("No se encontró un adaptador Bluetooth");
    std::shared_ptr<BleAdapter> adapter = adapters.value->front();

    std::vector<QBluetoothUuid> filter;
    filter.push_back(bleUuid16(kNodeqService));
    if (auto error = co_await adapter->startScan(std::move(filter)))
        co_return Outcome::failure("No se pudo iniciar el escaneo BLE: " + *error);
    // peripherals() is asked once, after this wait, so the wait bounds the time a device has to be
    // found.
    co_await sleepFor(state.scanWaitMs);
    auto found = co_await adapter->peripherals();
    if (!found)
        co_return Outcome::failure(found.error);
    co_await adapter->stopScan(); // its outcome does not matter

    Json entries = Json::array();
    for (const auto& peripheral : *found.value) {
        auto properties = peripheral->properties();
        // A peripheral that cannot be read is left out of the answer but stays in the stored list.
        if (!properties)
            continue;
        const std::string name = properties.value->localName.value_or("NodeQ");
        entries.push_back(
            {{"address", formatBleAddress(properties.value->address)}, {"name", name}});
    }
    {
        auto guard = co_await state.peripheralsLock.lock();
        // Moved only now, since the loop above still reads it. A scan that failed earlier leaves
        // the previous list in place.
        state.peripherals = std::move(*found.value);
    }
    co_return Outcome::success(std::move(entries));
}

// Drops the link held, if any, and the RPC characteristic that came with it.
QCoro::Task<void> dropLink(BtState& state) {
    std::shared_ptr<BlePeripheral> previous;
    {
        auto guard = co_await state.connectedLock.lock();
        // Taken out under the lock and disconnected after its release, so other commands find no
        // link at once and need not wait for the disconnect.
        previous = std::exchange(state.connected, nullptr);
    }
    if (previous)
        co_await previous->disconnect(); // its outcome does not matter
    {
        auto guard = co_await state.rpcCharLock.lock();
        state.rpcChar.reset();
    }
}

QCoro::Task<Outcome> btConnect(CommandContext& context, CommandArgs args) {
    BtState& state = context.bt;
    const std::string address = args.str("address");

    // Happens before the address is looked up, so an unknown address also costs the current link.
    co_await dropLink(state);

    std::shared_ptr<BlePeripheral> peripheral;
    {
        auto guard = co_await state.peripheralsLock.lock();
        for (const auto& candidate : state.peripherals) {
            auto properties = candidate->properties();
            // Compares text, so the address must be in the upper-case form that listBtDevices
            // returned.
            if (properties && formatBleAddress(properties.value->address) == address) {
                peripheral = candidate;
                break;
            }
        }
    }
    if (!peripheral)
        co_return Outcome::failure("Dispositivo no encontrado, volvé a escanear");

    if (auto error = co_await peripheral->connect()) {
        if (meansBrokenPairing(*error))
            co_return Outcome::failure(kPairingMessage);
        co_return Outcome::failure("No se pudo conectar: " + *error);
    }
    if (auto error = co_await peripheral->discoverServices())
        co_return Outcome::failure(*error);

    const std::vector<BleCharacteristic> characteristics = peripheral->characteristics();
    const auto modbus = findCharacteristic(characteristics, kModbusChar);
    if (!modbus) {
        co_return Outcome::failure(
            "El dispositivo no expone la característica Modbus (¿es un NodeQ con BLE activo?)");
    }
    if (auto error = co_await peripheral->enableNotifications(*modbus))
        co_return Outcome::failure(*error);

    // Optional: without it the connection succeeds and btRpc reports the characteristic as
    // unavailable.
    const auto rpc = findCharacteristic(characteristics, kRpcChar);
    if (rpc) {
        if (auto error = co_await peripheral->enableNotifications(*rpc))
            co_return Outcome::failure(*error);
    }

    {
        // Stored before the link, because btRpc reads the link first: once it sees the new one,
        // the characteristic has already been stored.
        auto guard = co_await state.rpcCharLock.lock();
        state.rpcChar = rpc;
    }
    {
        auto guard = co_await state.connectedLock.lock();
        state.connected = peripheral;
    }
    co_return Outcome::success();
}

QCoro::Task<Outcome> btDisconnect(CommandContext& context, CommandArgs) {
    co_await dropLink(context.bt);
    co_return Outcome::success();
}

QCoro::Task<Outcome> btRpc(CommandContext& context, CommandArgs args) {
    BtState& state = context.bt;
    const std::string method = args.str("method");
    // Answers are told apart only by characteristic, so two overlapping calls could read each
    // other's parts.
    auto turn = co_await state.rpcLock.lock(); // held until this command returns

    std::shared_ptr<BlePeripheral> peripheral;
    {
        auto guard = co_await state.connectedLock.lock();
        // The copy keeps the peripheral alive if btDisconnect drops the link meanwhile.
        peripheral = state.connected;
    }
    if (!peripheral)
        co_return Outcome::failure("No hay conexión BT activa");
    std::optional<BleCharacteristic> rpcChar;
    {
        auto guard = co_await state.rpcCharLock.lock();
        rpcChar = state.rpcChar;
    }
    if (!rpcChar) {
        co_return Outcome::failure("Característica JSON RPC (0xABF2) no disponible: actualizá "
                                   "el firmware del NodeQ");
    }

    const QByteArray request =
        QByteArray::fromStdString(R"({"method":)" + toJsonText(Json(method)) + R"(,"params":)" +
                                  toJsonText(args.any("params")) + "}");

    // Opened before the first write, so no part of the answer can be missed.
    auto opened = co_await peripheral->notifications();
    if (!opened)
        co_return Outcome::failure(opened.error);
    std::shared_ptr<BleNotificationStream> stream = std::move(*opened.value);

    for (const QByteArray& piece : bleRequestWrites(request)) {
        if (auto error = co_await peripheral->writeWithResponse(*rpcChar, piece))
            co_return Outcome::failure("BLE write error: " + *error);
    }

    // One deadline for the whole answer, started after the last write; further parts do not extend
    // it.
    const QDeadlineTimer deadline(state.answerTimeoutMs, Qt::PreciseTimer);
    std::optional<quint32> announced;
    QByteArray text;
    for (;;) {
        BleNotificationStream::Next next = co_await stream->next(deadline);
        if (next.kind == BleNotificationStream::Next::Closed)
            co_return Outcome::failure("Conexión BLE cerrada antes de recibir respuesta completa");
        if (next.kind == BleNotificationStream::Next::TimedOut) {
            co_return Outcome::failure("Timeout (30s) esperando respuesta BLE para '" + method +
                                       "'");
        }
        // btConnect also enabled Modbus notifications, which can arrive on this stream and are no
        // part of the answer.
        if (next.notification.characteristic != rpcChar->uuid)
            continue;
        const QByteArray& value = next.notification.value;
        if (!announced) {
            if (value.size() < kPrefixBytes)
                co_return Outcome::failure(
                    "Respuesta BLE inválida (prefijo de longitud incompleto)");
            // Bytes 2C 01 00 00 announce 300 bytes of text. If this notification has 244 bytes,
            // 240 of them are text and the loop waits for 60 more.
            announced = qFromLittleEndian<quint32>(value.constData());
            // Refused before gathering starts; exactly 4,194,304 bytes are still accepted.
            if (*announced > kMaxAnswerBytes) {
                co_return Outcome::failure("Respuesta BLE demasiado grande: " +
                                           std::to_string(*announced) +
                                           " bytes anunciados (máximo " +
                                           std::to_string(kMaxAnswerBytes) + ")");
            }
            text = value.mid(kPrefixBytes);
        } else {
            text += value;
        }
        // An announced length of 0 also ends the loop here, and the empty text then fails to
        // parse.
        if (quint64(text.size()) >= *announced)
            break;
    }

    std::string parseError;
    // Only the announced length is parsed; bytes beyond it are ignored.
    auto value =
        parseJsonText(std::string_view(text.constData(), std::size_t(*announced)), &parseError);
    if (!value)
        co_return Outcome::failure("JSON inválido en respuesta BLE: " + parseError);
    // parseJsonText turns arrays of small integers into binary values; the caller gets ordinary
    // arrays.
    co_return Outcome::success(toPlainJson(std::move(*value)));
}

} // namespace

// Writes the low 48 bits, highest byte first: 0x0102030A0B0C gives 01:02:03:0A:0B:0C, 17
// characters plus the terminator.
std::string formatBleAddress(std::uint64_t address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                  unsigned(address >> 40) & 0xFF, unsigned(address >> 32) & 0xFF,
                  unsigned(address >> 24) & 0xFF, unsigned(address >> 16) & 0xFF,
                  unsigned(address >> 8) & 0xFF, unsigned(address) & 0xFF);
    return text;
}

// Splits the request into writes of at most 512 bytes, the prefix counted in the first. A text of
// 1,200 bytes gives 512 (4 + 508), 512 and 180; one of 508 bytes or fewer gives a single write.
std::vector<QByteArray> bleRequestWrites(const QByteArray& text) {
    QByteArray first(kPrefixBytes, '\0');
    qToLittleEndian<quint32>(quint32(text.size()), first.data());
    first += text.left(kMaxWrite - kPrefixBytes);
    std::vector<QByteArray> writes{first};
    for (qsizetype at = kMaxWrite - kPrefixBytes; at < text.size(); at += kMaxWrite)
        writes.push_back(text.mid(at, kMaxWrite));
    return writes;
}

// Each name must exist in the device command table, which supplies the signature.
void registerBtCommands(CommandRegistry& registry) {
    registry.addAsync(deviceCommand("list_bt_devices"), listBtDevices);
    registry.addAsync(deviceCommand("bt_connect"), btConnect);
    registry.addAsync(deviceCommand("bt_disconnect"), btDisconnect);
    registry.addAsync(deviceCommand("bt_rpc"), btRpc);
}

} // namespace ostrel
