/*
 * Finds a page file among the Qt resources under :/ui by its URL path and returns its bytes with a
 * MIME type chosen from the suffix. A refused path and a missing file both give nullopt, so a
 * caller cannot tell them apart.
 */
#include "ui_files/ui_files.h"

#include <QFile>
#include <QFileInfo>

namespace ostrel {
namespace {

QByteArray mimeTypeFor(const QString& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
    };
    // Only the part after the last dot counts, in lower case: "app.min.JS" gives "js". A name
    // without a dot gives an empty suffix, matches no entry and falls through to the generic type.
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& [ext, type] : kTypes) {
        if (suffix == QLatin1String(ext))
            return type;
    }
    return "application/octet-stream";
}

} // namespace

std::optional<UiFile> readUiFile(const QString& path) {
    QString relative = path;
    if (relative.isEmpty() || relative == "/")
        relative = "/index.html";
    // The path is appended straight to ":/ui", so "index.html" without its slash would become
    // ":/uiindex.html".
    if (!relative.startsWith('/'))
        return std::nullopt;
    // No climbing out of the packaged folder, however the segments are spelled.
    for (const QString& segment : relative.split('/')) {
        // Dots are compared with the whole segment: "/../x" is refused, while "/a..b.js" passes.
        if (segment == ".." || segment == "." || segment.contains('\\'))
            return std::nullopt;
    }
    QFile file(":/ui" + relative);
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return UiFile{file.readAll(), mimeTypeFor(relative)};
}

} // namespace ostrel
