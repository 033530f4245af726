/*
 * Packs script source into a length-prefixed gzip stream and unpacks the base64 form of it.
 * Packing compresses in one call and puts two count bytes in front. Unpacking runs the reverse
 * path under a size limit, then checks the text, and reports each kind of failure as nullopt.
 */
#include "ostrelc/image/packed_source.h"

#include "ostrelc/image/base64.h"
#include "ostrelc/image/utf8.h"

#include <array>
#include <cstring>
#include <zlib.h>

namespace ostrelc {
namespace {

constexpr int kGzipWindowBits = 15 + 16; // zlib: 32 KiB window, gzip wrapper
constexpr int kUnixOsCode = 3;

std::vector<std::uint8_t> gzip(std::string_view data) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    gz_header header{};
    header.os = kUnixOsCode;
    // zlib keeps a pointer to the header and reads it during deflate(), so `header` must outlive
    // that call. Its zeroed fields give the fixed time stamp.
    deflateSetHeader(&zs, &header);

    // The bound is asked for after the header is set, so that one Z_FINISH call can write the
    // whole stream. Any result but Z_STREAM_END means the stream is incomplete, and nothing is
    // returned.
    std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const std::size_t produced = out.size() - zs.avail_out;
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        return {};
    }
    out.resize(produced);
    return out;
}

// Inflates one or more concatenated gzip members that together use up all of
// `data`; nullopt on any error or when the output would exceed `limit`.
std::optional<std::string> gunzip(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    z_stream zs{};
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 16384> chunk{};
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    bool ok = true;
    bool memberOpen = true;
    while (ok) {
        zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - zs.avail_out;
        // Checked before the append, so `out` never grows past the limit, however strongly the
        // input is compressed.
        if (out.size() + produced > limit) {
            ok = false;
            break;
        }
        out.append(chunk.data(), produced);
        if (rc == Z_STREAM_END) {
            memberOpen = false;
            if (zs.avail_in == 0) {
                break;
            }
            // The reset keeps next_in and avail_in, so the next round starts at the byte after the
            // finished member. Bytes there that are not a gzip member make inflate() fail, and the
            // whole field with it.
            if (inflateReset(&zs) != Z_OK) {
                ok = false;
            }
            memberOpen = true;
            continue;
        }
        if (rc != Z_OK || (zs.avail_in == 0 && produced == 0)) {
            ok = false; // corrupt data, or the input ended inside a member
        }
    }
    inflateEnd(&zs);
    if (!ok || memberOpen) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::vector<std::uint8_t> packSourceBytes(std::string_view utf8Source) {
    const std::vector<std::uint8_t> stream = gzip(utf8Source);
    std::vector<std::uint8_t> packed;
    packed.reserve(stream.size() + 2);
    packed.push_back(static_cast<std::uint8_t>(stream.size() & 0xFF));
    // A stream of 70000 bytes (0x11170) is counted as 0x1170 and stored as 70 11.
    packed.push_back(static_cast<std::uint8_t>((stream.size() >> 8) & 0xFF));
    packed.insert(packed.end(), stream.begin(), stream.end());
    return packed;
}

std::optional<std::string> unpackSourceField(std::string_view codeBase64) {
    const auto bytes = base64Decode(codeBase64);
    if (!bytes || bytes->size() < 4) {
        return std::nullopt;
    }
    // The count wraps at 65536, so the stream length is taken from the decoded size instead.
    auto text = gunzip(bytes->data() + 2, bytes->size() - 2, kMaxUnpackedSourceBytes);
    if (!text || !isValidUtf8(*text) || isBlankText(*text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace ostrelc
