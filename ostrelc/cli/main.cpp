// ostrelc: compiles an ostrelC script the way the Script page does.
//
//   ostrelc [--json | --listing | --hex] FILE     (FILE "-" reads standard input)
//
// Default output: on success one line with the program size and the memory
// percentages; on failure one line per error, "FILE:LINE: message".
// Exit status: 0 compiled, 1 compile errors, 2 usage or file errors.

#include "heap.h"
#include "ostrelc/compiler/compile.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Turns one command line into one compile. The argument loop settles the mode and the path,
// readAll() fetches the whole source, compileScript() runs once, and the switch on the mode prints
// the result. The heap reservation has to come before all of this, and leaveParseTreesToExit()
// before the compile, since each affects work done after it. Compile errors go to standard output
// like a listing would, or inside the JSON object, while usage and file problems go to standard
// error.
enum class Mode { Summary, Json, Listing, Hex };

constexpr std::string_view kUsage =
    "uso: ostrelc [--json | --listing | --hex] ARCHIVO\n"
    "  Compila un script ostrelC (ARCHIVO \"-\" lee la entrada estándar).\n"
    "  --json     el resultado completo de la compilación (objeto JSON)\n"
    "  --listing  el listado de instrucciones\n"
    "  --hex      los bytes del programa en hexadecimal\n"
    "  --version  muestra la versión\n"
    "  Estado de salida: 0 compilado, 1 errores de compilación, 2 uso o archivo.\n";

// An empty file gives an empty string, not nullopt, so the caller tests the optional and not the
// text.
std::optional<std::string> readAll(const std::string& path) {
    if (path == "-") {
        std::ostringstream buffer;
        buffer << std::cin.rdbuf();
        if (std::cin.bad()) {
            return std::nullopt;
        }
        return buffer.str();
    }
    // Binary mode keeps line ends and a byte order mark as stored; main() removes the mark itself.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return text;
}

void printErrors(const std::string& file, const ostrelc::CompileResult& result) {
    for (const ostrelc::CompileError& e : result.errors) {
        std::cout << file << ':' << e.line << ": " << e.message << '\n';
    }
}

} // namespace

int main(int argc, char** argv) {
    ostrelc::cli::reserveHugePageHeap();
    Mode mode = Mode::Summary;
    std::optional<std::string> path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json" || arg == "--listing" || arg == "--hex") {
            // A second mode option is a usage error even when it repeats the first: "--json
            // --json" exits with 2.
            if (mode != Mode::Summary) {
                std::cerr << kUsage;
                return 2;
            }
            mode = arg == "--json" ? Mode::Json : arg == "--listing" ? Mode::Listing : Mode::Hex;
        } else if (arg == "--version") {
            // Acts at once, so arguments after it are not looked at.
            std::cout << "ostrelc " OSTREL_VERSION "\n";
            return 0;
        } else if (arg == "-h" || arg == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (arg.starts_with("-") && arg != "-") {
            std::cerr << "ostrelc: opción desconocida '" << arg << "'\n" << kUsage;
            return 2;
        } else if (path) {
            std::cerr << kUsage;
            return 2;
        } else {
            path = std::string(arg);
        }
    }
    if (!path) {
        std::cerr << kUsage;
        return 2;
    }
    auto source = readAll(*path);
    if (!source) {
        std::cerr << "ostrelc: no se puede leer '" << *path << "'\n";
        return 2;
    }
    if (source->starts_with("\xEF\xBB\xBF")) {
        source->erase(0, 3); // a UTF-8 byte order mark is not part of the script
    }
    // The name printed before each error line; "-" would tell the reader nothing.
    const std::string file = *path == "-" ? "<stdin>" : *path;

    ostrelc::leaveParseTreesToExit(); // one compile, then exit
    const ostrelc::CompileResult result = ostrelc::compileScript(*source);
    switch (mode) {
    case Mode::Json:
        std::cout << ostrelc::toJson(result).dump() << '\n';
        break;
    case Mode::Listing:
        if (result.success) {
            for (const std::string& line : result.listing) {
                std::cout << line << '\n';
            }
        } else {
            printErrors(file, result);
        }
        break;
    case Mode::Hex:
        if (result.success) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            std::string line;
            for (std::uint8_t b : result.bytecode) {
                if (!line.empty()) {
                    line += ' ';
                }
                // High nibble first, so the byte 58 (0x3A) is written as "3A".
                line += kHex[b >> 4];
                line += kHex[b & 0x0F];
            }
            std::cout << line << '\n';
        } else {
            printErrors(file, result);
        }
        break;
    case Mode::Summary:
        if (result.success) {
            std::cout << file << ": " << result.stats.asmBytes << " bytes de programa ("
                      << result.stats.asmPercent << "% del programa, "
                      << result.stats.variablesPercent << "% de las variables)\n";
        } else {
            printErrors(file, result);
        }
        break;
    }
    // Flushing here makes a failed write, such as one to a full disk, show in the stream's state
    // while the exit status can still report it. Without it the failure could come after main()
    // has returned 0.
    std::cout.flush();
    if (!std::cout) {
        return 2;
    }
    return result.success ? 0 : 1;
}
