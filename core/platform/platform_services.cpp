#include "platform/platform_services.h"

#include "bridge/arg_types.h"

#include <QDir>
#include <QStandardPaths>
#include <QUrl>
#include <array>

namespace ostrel {
namespace {

constexpr ArgSpec kKey[] = {{"key", ArgType::String}};
constexpr ArgSpec kKeySecret[] = {{"key", ArgType::String}, {"secret", ArgType::String}};
constexpr ArgSpec kUrl[] = {{"url", ArgType::String}};
// Declared as Any because null is accepted for both; readSaveOptions does the real type checks.
constexpr ArgSpec kSaveDialog[] = {{"defaultPath", ArgType::Any}, {"filters", ArgType::Any}};

// Both members must be present, if only as null, because at() on a const object throws for a
// missing key; run fills them in. Null leaves the path or the filter list empty. On a wrong type
// it returns nullopt with `error` set.
std::optional<SaveDialogOptions> readSaveOptions(const Json& args, std::string& error) {
    SaveDialogOptions options;
    const Json& path = args.at("defaultPath");
    if (path.is_string()) {
        options.defaultPath = path.get<std::string>();
    } else if (!path.is_null()) {
        error = "`defaultPath` debe ser un texto.";
        return std::nullopt;
    }
    const Json& filters = args.at("filters");
    if (filters.is_null())
        return options;
    if (!filters.is_array()) {
        error = "`filters` debe ser una lista.";
        return std::nullopt;
    }
    for (const Json& f : filters) {
        // The object test comes first because value() throws on anything else. A missing member
        // reads as null and so fails like one of the wrong type: {"name": "CSV"} is refused for
        // lacking `extensions`.
        if (!f.is_object() || !f.value("name", Json()).is_string() ||
            !f.value("extensions", Json()).is_array()) {
            error = "Cada filtro necesita `name` (texto) y `extensions` (lista de textos).";
            return std::nullopt;
        }
        FileFilter filter{f["name"].get<std::string>(), {}};
        for (const Json& ext : f["extensions"]) {
            if (!ext.is_string()) {
                error = "Las extensiones de un filtro deben ser textos.";
                return std::nullopt;
            }
            filter.extensions.push_back(ext.get<std::string>());
        }
        options.filters.push_back(std::move(filter));
    }
    return options;
}

} // namespace

bool isBrowsableUrl(const std::string& url) {
    QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    return parsed.isValid() && (parsed.scheme() == "https" || parsed.scheme() == "http") &&
           !parsed.host().isEmpty();
}

QCoro::Task<Outcome> PlatformServices::run(std::string op, Json args) {
    // Optional members of the dialog options may be left out.
    if (op == "save_dialog" && args.is_object()) {
        for (const char* name : {"defaultPath", "filters"}) {
            if (!args.contains(name))
                args[name] = nullptr;
        }
    }
    auto check = [&](std::span<const ArgSpec> specs) {
        return checkArgs("platform:" + op, specs, std::move(args));
    };
    if (op == "secret_get" || op == "secret_delete") {
        ArgCheck c = check(kKey);
        if (!c.args)
            co_return Outcome::failure(c.error);
        std::string key = c.args->str("key");
        if (op == "secret_get") {
            Outcome found = co_await secrets_.get(std::move(key));
            co_return found;
        }
        Outcome removed = co_await secrets_.remove(std::move(key));
        co_return removed;
    }
    if (op == "secret_set") {
        ArgCheck c = check(kKeySecret);
        if (!c.args)
            co_return Outcome::failure(c.error);
        co_return co_await secrets_.set(c.args->str("key"), c.args->str("secret"));
    }
    if (op == "open_url") {
        ArgCheck c = check(kUrl);
        if (!c.args)
            co_return Outcome::failure(c.error);
        const std::string& url = c.args->str("url");
        if (!isBrowsableUrl(url)) {
            co_return Outcome::failure("Solo se pueden abrir direcciones web (http o https).");
        }
        co_return openUrl(url);
    }
    if (op == "save_folder") {
        co_return Outcome::success(defaultSaveFolder());
    }
    if (op == "save_dialog") {
        ArgCheck c = check(kSaveDialog);
        if (!c.args)
            co_return Outcome::failure(c.error);
        std::string error;
        auto options = readSaveOptions(c.args->json(), error);
        if (!options)
            co_return Outcome::failure(error);
        co_return co_await saveDialog(std::move(*options));
    }
    co_return Outcome::failure("Servicio de la plataforma desconocido: `" + op + "`.");
}

std::string defaultSaveFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    const QString folder =
        !downloads.isEmpty() && QDir(downloads).exists() ? downloads : QDir::homePath();
    return QDir::cleanPath(folder).toStdString();
}

// Fallback for programs without a window: it fails with a text the page can show, unlike a
// cancelled dialog, which succeeds with null.
QCoro::Task<Outcome> PlatformServices::saveDialog(SaveDialogOptions) {
    co_return Outcome::failure("El diálogo de guardar solo existe en la ventana de la aplicación.");
}

Outcome PlatformServices::openUrl(const std::string&) {
    return Outcome::failure(
        "Abrir el navegador solo es posible desde la ventana de la aplicación.");
}

} // namespace ostrel
