/*
 * Formats debug lines into a bounded buffer and lets readers follow it by cursor. `end_` counts
 * each byte written since power-on, and `kept_` holds the tail of that stream, so its first byte
 * has position end_ - kept_.size(); read works out everything from these two. command edits the
 * set of disabled categories that write consults, and a suppressed line takes no bytes and moves
 * no cursor.
 */
#include "model/debug_console.h"

#include "rpc/rpc_error.h"

#include <algorithm>
#include <cstdio>

namespace nodeq_sim {
namespace {

const char* colourOf(DebugConsole::Level level) {
    switch (level) {
    case DebugConsole::Level::Error:
        return "\x1b[1;31m";
    case DebugConsole::Level::Warning:
        return "\x1b[0;33m";
    case DebugConsole::Level::Info:
        return "\x1b[0;32m";
    case DebugConsole::Level::Debug:
        return "\x1b[0;36m";
    }
    return "";
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx. In "ó" (C3 B3), B3 & C0 gives
// 80 and matches, while C3 & C0 gives C0 and does not.
bool isContinuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

char letterOf(DebugConsole::Level level) {
    switch (level) {
    case DebugConsole::Level::Error:
        return 'E';
    case DebugConsole::Level::Warning:
        return 'W';
    case DebugConsole::Level::Info:
        return 'I';
    case DebugConsole::Level::Debug:
        return 'D';
    }
    return '?';
}

} // namespace

// The only tags command accepts. write does not consult this list, so a line with another tag is
// printed and its tag cannot be switched off.
const std::vector<std::string>& DebugConsole::categories() {
    static const std::vector<std::string> tags = {"debug",     "rtu-wifi",
                                                  "modem",     "master",
                                                  "bluetooth", "script",
                                                  "calendar",  "flash",
                                                  "log",       "mqtt",
                                                  "io",        "ota",
                                                  "modbus",    "ntp",
                                                  "i2c",       "adc",
                                                  "lora",      "em",
                                                  "config",    "modem_transport",
                                                  "webserver", "periodic_updates",
                                                  "main"};
    return tags;
}

DebugConsole::DebugConsole(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 64)) {}

void DebugConsole::write(std::string_view tag, Level level, std::string_view message,
                         qint64 uptimeMs) {
    if (!enabled(tag))
        return;
    // Holds at most 33 characters: 7 of colour, the letter, up to 20 for the number and 5 of
    // punctuation. Tag and message are appended to the string instead, so their length is not
    // limited here.
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s%c (%lld) [", colourOf(level), letterOf(level),
                  static_cast<long long>(uptimeMs));
    std::string line = prefix;
    line.append(tag).append("] ").append(message).append("\x1b[0m\n");
    // Counts the full line before trimming, so dropped bytes still move the end and read can
    // report them as lost.
    end_ += line.size();
    kept_ += line;
    if (kept_.size() > capacity_) {
        std::size_t drop = kept_.size() - capacity_;
        while (drop < kept_.size() && isContinuation(kept_[drop]))
            ++drop; // never keep half a character
        kept_.erase(0, drop);
    }
}

void DebugConsole::boot() {
    kept_.clear();
    end_ = 0;
    disabled_.clear();
}

// Leaves the console unchanged, so several readers can each follow with their own cursor.
DebugConsole::Chunk DebugConsole::read(std::uint32_t from) const {
    const auto end32 = static_cast<std::uint32_t>(end_);
    if (from == kCurrentEnd)
        return {{}, end32, 0};
    // Subtracting in 32 bits keeps the distance right when the counter wraps: an end of 10 and a
    // cursor of 4'294'967'290 are 16 bytes apart. A cursor of 500 against an end of 100 gives a
    // distance above 2^31, which marks it as ahead.
    std::uint64_t behind = static_cast<std::uint32_t>(end32 - from);
    // A cursor ahead of the end (from an earlier power cycle) reads from the oldest byte kept.
    if (behind > 0x80000000u)
        behind = kept_.size();
    Chunk chunk;
    if (behind > kept_.size()) {
        chunk.lost = behind - kept_.size();
        behind = kept_.size();
    }
    const std::size_t start = kept_.size() - static_cast<std::size_t>(behind);
    std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(behind), kMaxChunk);
    // Steps back while the first byte left out is a continuation byte. At the end of the buffer
    // there is no such byte to look at.
    while (length > 0 && start + length < kept_.size() && isContinuation(kept_[start + length]))
        --length; // a chunk ends between characters
    chunk.text = kept_.substr(start, length);
    // Position just after the returned text. With an end of 10'000, 6'000 bytes behind and 4'096
    // returned, it is 10'000 - 1'904 = 8'096, where the next read goes on.
    chunk.cursor = static_cast<std::uint32_t>(end_ - (behind - length));
    return chunk;
}

void DebugConsole::command(std::string_view cmd) {
    // Changes go to a copy that replaces the set only after the whole command has parsed, so a
    // throw halfway changes nothing.
    std::set<std::string> disabled = disabled_;
    std::size_t i = 0;
    bool any = false;
    while (i < cmd.size()) {
        if (cmd[i] == ' ' || cmd[i] == '\n' || cmd[i] == '\r' || cmd[i] == '\t') {
            ++i;
            continue;
        }
        const std::size_t hash = cmd.find('#', i);
        if ((cmd[i] != '+' && cmd[i] != '-') || hash == std::string_view::npos || hash == i + 1)
            throw RpcError("Comando de debug inválido: " + std::string(cmd));
        // For "+ota#-mqtt#" the first '#' is at 4, giving "ota"; parsing resumes at 5 and finds
        // "mqtt" before the '#' at 10. If a tag appears twice, the later sign wins.
        const std::string tag(cmd.substr(i + 1, hash - i - 1));
        if (std::ranges::find(categories(), tag) == categories().end())
            throw RpcError("Categoría de debug desconocida: " + tag);
        if (cmd[i] == '+')
            disabled.erase(tag);
        else
            disabled.insert(tag);
        any = true;
        i = hash + 1;
    }
    if (!any)
        throw RpcError("Comando de debug vacío");
    disabled_ = std::move(disabled);
}

} // namespace nodeq_sim
