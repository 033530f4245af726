#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

// The page's built files, compiled into the executable.
struct UiFile {
    QByteArray data;
    QByteArray mimeType;
};

// `path` is the URL path ("/", "/index.html", "/assets/main.js"); "/" means the start page.
// Returns nothing for a path outside the packaged files.
std::optional<UiFile> readUiFile(const QString& path);

} // namespace ostrel
