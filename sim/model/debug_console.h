#pragma once

#include <QtGlobal>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nodeq_sim {

// The firmware's debug output: category-tagged lines with ANSI colours, kept in a buffer of
// fixed size that readers follow by cursor. The cursor is the 32-bit count of bytes written
// since power-on; when a reader falls behind by more than the buffer holds, the bytes in
// between are reported as lost.
class DebugConsole {
public:
    enum class Level { Error, Warning, Info, Debug };

    // A cursor asking only for the current end of the buffer.
    static constexpr std::uint32_t kCurrentEnd = 0xFFFFFFFF;
    // Most bytes one read returns.
    static constexpr std::size_t kMaxChunk = 4096;

    static const std::vector<std::string>& categories();

    explicit DebugConsole(std::size_t capacity);

    // Power-on: the buffer is empty, the cursor starts again from 0 and every category
    // writes.
    void boot();

    // Appends one line when its category is on.
    void write(std::string_view tag, Level level, std::string_view message, qint64 uptimeMs);

    struct Chunk {
        std::string text;
        std::uint32_t cursor = 0;
        std::uint64_t lost = 0;
    };
    Chunk read(std::uint32_t from) const;

    // "+tag#" switches a category on, "-tag#" off; several may follow one another. Throws
    // RpcError for anything else, leaving every category as it was.
    void command(std::string_view cmd);

    bool enabled(std::string_view tag) const { return !disabled_.contains(std::string(tag)); }
    std::uint64_t written() const { return end_; }

private:
    std::size_t capacity_;
    std::string kept_;      // the last bytes written, at most capacity_
    std::uint64_t end_ = 0; // bytes written since power-on
    std::set<std::string> disabled_;
};

} // namespace nodeq_sim
