#include "window/page_bytes.h"

#include "async/wake_signal.h"
#include "bridge/json_text.h"

#include <QCoreApplication>
#include <QVariant>
#include <QWebEngineScript>
#include <memory>

namespace ostrel {
namespace {

struct PendingScript {
    WakeSignal done;
    QVariant result;
};

// Starts one script in the page's own world. A plain function: g++ 12 destroys a coroutine's
// local twice when a lambda inside the coroutine captures it by copy.
std::shared_ptr<PendingScript> startInPage(QWebEnginePage* page, const QString& script) {
    auto pending = std::make_shared<PendingScript>();
    page->runJavaScript(script, QWebEngineScript::MainWorld, [pending](const QVariant& result) {
        pending->result = result;
        // Resumed from the event loop, not from inside the web engine's callback.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [pending] { pending->done.fire(); },
            Qt::QueuedConnection);
    });
    return pending;
}

// The result of one script in the page; an invalid value when the page is gone.
QCoro::Task<QVariant> runInPage(QPointer<QWebEnginePage> page, QString script) {
    if (!page)
        co_return QVariant();
    std::shared_ptr<PendingScript> pending = startInPage(page.data(), script);
    co_await pending->done.wait();
    co_return pending->result;
}

// Far above any firmware image; a length beyond it is a page's mistake, not a file.
constexpr std::size_t kMaxPageBytes = std::size_t(512) << 20;

std::string missing(const std::string& name) {
    return "El argumento `" + name + "` no llegó de la página.";
}

} // namespace

QCoro::Task<std::optional<std::string>> fetchPageBytes(QPointer<QWebEnginePage> page, int ticket,
                                                       std::string lengthsJson, Json& args) {
    std::optional<Json> lengths = parseJsonText(lengthsJson);
    if (!lengths || !lengths->is_object())
        co_return "Los argumentos no son JSON válido: longitudes de bytes no válidas";
    for (const auto& [name, length] : lengths->items()) {
        if (!length.is_number_unsigned())
            co_return missing(name);
        const std::size_t total = length.get<std::size_t>();
        if (total > kMaxPageBytes) {
            co_return "El argumento `" + name + "` es demasiado grande: más de " +
                std::to_string(kMaxPageBytes >> 20) + " MiB.";
        }
        std::vector<std::uint8_t> bytes;
        bytes.reserve(total);
        const QString quotedName = QString::fromStdString(toJsonText(Json(name)));
        while (bytes.size() < total) {
            const std::size_t count = std::min<std::size_t>(kPageBytesChunk, total - bytes.size());
            const QString script = QStringLiteral("window.ostrelOutgoing.read(%1, %2, %3, %4)")
                                       .arg(ticket)
                                       .arg(quotedName)
                                       .arg(qulonglong(bytes.size()))
                                       .arg(qulonglong(count));
            QCoro::Task<QVariant> running = runInPage(page, script);
            const QVariant part = co_await std::move(running);
            if (part.typeId() != QMetaType::QByteArray)
                co_return missing(name);
            const QByteArray data = part.toByteArray();
            if (std::size_t(data.size()) != count)
                co_return missing(name);
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        args[name] = Json::binary(std::move(bytes));
    }
    co_return std::nullopt;
}

} // namespace ostrel
