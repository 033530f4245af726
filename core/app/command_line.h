#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace ostrel {

enum class Mode { Window, Serve, Batch };

// What the command line asks for, read before any window or application object exists.
struct CommandLine {
    Mode mode = Mode::Window;
    quint16 port = 0;
    QString bleSim;       // HOST:PORT of the simulator's virtual radio, or empty
    bool verbose = false; // the window relays every page console line, not only warnings
};

// Parses `arguments` (program name first; what follows --webEngineArgs belongs to the web
// engine). Prints the version or the help and exits 0, or prints a usage error and exits 2.
CommandLine parseCommandLine(const QStringList& arguments);

// The Spanish line for a window that cannot open, or nothing when a display is there.
std::optional<QString> missingDisplay();

} // namespace ostrel
