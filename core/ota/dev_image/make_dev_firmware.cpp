// Writes the development firmware image that the build packages when no real image is
// given: the NodeQ simulator's image header ("NODEQFW", then the version as a little-endian
// u16: the version this configurator offers), a label saying what it is, and filler up to
// the size of a real image (1.5 MiB), so that an update takes as long to follow as a real
// one. Real devices must never get it.
//
//   make_dev_firmware OUT
#include <cstdio>
#include <device/device_constants.h>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_dev_firmware OUT\n");
        return 2;
    }
    const unsigned version = unsigned(device::FIRMWARE_VERSION);
    std::string image = "NODEQFW";
    image += char(version & 0xFF);
    image += char((version >> 8) & 0xFF);
    image += "\nOSTREL CONFIGURATOR DEVELOPMENT FIRMWARE IMAGE\n"
             "For the NodeQ simulator only. Not for real devices.\n";
    image.resize(1536 * 1024, '\xFF');
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
