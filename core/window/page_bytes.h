#pragma once

#include "bridge/outcome.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWebEnginePage>
#include <optional>
#include <string>

namespace ostrel {

// Byte arguments too large for the channel's text: the page's bridge keeps them under a ticket
// (`window.ostrelOutgoing`) and names them with their lengths; the core reads them from the
// page as binary script results, a few megabytes at a time, and adds them to `args` as binary
// values. QWebChannel would carry them as JSON text inside JSON text, about four characters
// per byte, at a few tens of megabytes a second.
constexpr qsizetype kPageBytesChunk = 4 * 1024 * 1024;
QCoro::Task<std::optional<std::string>> fetchPageBytes(QPointer<QWebEnginePage> page, int ticket,
                                                       std::string lengthsJson, Json& args);

} // namespace ostrel
