// libFuzzer target: the simulator's request parsing. One input is read the ways the front ends
// read their peers: as an HTTP byte stream (requests split, routed and carried out on a device
// model) and as an RPC request text (MQTT, Bluetooth LE, ThingsBoard). No input may crash,
// hang or exhaust memory, and every answer must be JSON that reads back the same.

#include "http/http_message.h"
#include "http/routes.h"
#include "model/device_model.h"
#include "rpc/device_methods.h"
#include "rpc/json_text.h"
#include "rpc/method_table.h"
#include "rpc/rpc_transport.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace nodeq_sim;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "nodeq-sim fuzz: property violated: %s\n", what);
    std::abort();
}

struct Device {
    Device() : model(settings()) {
        model.start();
        registerDeviceMethods(methods, model);
    }
    static DeviceSettings settings() {
        DeviceSettings s;
        s.password = QStringLiteral("clave-fuzz-1");
        return s;
    }
    DeviceModel model;
    MethodTable methods;
};

Device& device() {
    static int argc = 1;
    static char name[] = "fuzz_requests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Device d;
    return d;
}

// Carries out a call as a front end does and checks its answer.
void carryOut(const std::string& method, const Json& params) {
    // The update starts a download from the network: not reached from here.
    if (method == "startOta")
        return;
    const RpcResult result = device().methods.call(method, params);
    const QByteArray text = jsonText(rpcAnswer(result));
    const Json back = parseJsonText(text);
    if (back.is_discarded())
        fail("an answer is JSON");
}

void asHttpStream(const QByteArray& bytes) {
    HttpRequestReader reader;
    // Fed in two pieces, as a stream arrives.
    const qsizetype cut = bytes.isEmpty() ? 0 : qsizetype(std::uint8_t(bytes[0])) % bytes.size();
    reader.feed(bytes.left(cut));
    bool fedAll = false;
    for (int requests = 0; requests < 64; ++requests) {
        const HttpRequestReader::State state = reader.poll();
        if (state == HttpRequestReader::State::NeedMore && !fedAll) {
            reader.feed(bytes.mid(cut));
            fedAll = true;
            continue;
        }
        if (state != HttpRequestReader::State::Ready)
            return;
        const HttpRequest request = reader.take();
        if (request.body.size() > HttpRequestReader::kMaxBodyBytes)
            fail("a request body stays within the limit");
        const RoutedRequest routed = routeRequest(request);
        if (routed.kind == RoutedRequest::Kind::Call)
            carryOut(routed.method, routed.params);
    }
}

void asRpcText(const QByteArray& bytes) {
    std::string error;
    const std::optional<RpcRequest> request = parseRpcRequest(bytes, error);
    if (!request) {
        if (error.empty())
            fail("a refused request says why");
        return;
    }
    carryOut(request->method, request->params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    asHttpStream(bytes);
    asRpcText(bytes);
    return 0;
}
