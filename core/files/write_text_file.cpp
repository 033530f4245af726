#include "files/write_text_file.h"

#include <QFile>

namespace ostrel {

Outcome writeTextFile(const std::string& path, const std::string& contents) {
    // The system would end the name at the NUL and write a file of another name.
    if (path.find('\0') != std::string::npos)
        return Outcome::failure("Ruta no válida: contiene el carácter NUL.");
    QFile file(QString::fromStdString(path));
    // No text mode: the bytes land exactly as received on every platform.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return Outcome::failure(file.errorString().toStdString());
    }
    if (file.write(contents.data(), qint64(contents.size())) != qint64(contents.size()) ||
        !file.flush()) {
        return Outcome::failure(file.errorString().toStdString());
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return Outcome::failure(file.errorString().toStdString());
    }
    return Outcome::success();
}

void registerFileCommands(CommandRegistry& registry) {
    registry.addSync(deviceCommand("write_text_file"),
                     [](CommandContext&, const CommandArgs& args) {
                         return writeTextFile(args.str("path"), args.str("contents"));
                     });
}

} // namespace ostrel
