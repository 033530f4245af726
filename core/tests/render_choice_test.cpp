/*
 * Checks how the rendering mode follows from two inputs: the user's choice and the renderer name
 * that OpenGL reports, if there is one. One table holds the input pairs with the expected mode,
 * and a loop passes each row to chooseRendering.
 */
#include "app/render_choice.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// An empty choice leaves the decision to the renderer name; a renderer without a value stands for
// missing OpenGL.
struct Case {
    const char* choice;
    std::optional<QString> renderer;
    Rendering expected;
};

TEST(RenderChoiceTest, SoftwareWhereOpenGlRunsOnTheCpuOrIsMissing) {
    const std::optional<QString> none;
    // "LLVM 15.0.6" appears in both the llvmpipe row and the radeonsi row, with opposite results,
    // so matching on "LLVM" alone would be wrong. " Software " shows that spaces and letter case
    // in the choice do not matter.
    const Case cases[] = {
        {"", QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), Rendering::Software},
        {"", QStringLiteral("softpipe"), Rendering::Software},
        {"", QStringLiteral("Software Rasterizer"), Rendering::Software},
        {"", QStringLiteral("Google SwiftShader"), Rendering::Software},
        {"", none, Rendering::Software},
        {"", QStringLiteral("Mesa Intel(R) UHD Graphics 620 (KBL GT2)"), Rendering::Gpu},
        {"", QStringLiteral("AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)"), Rendering::Gpu},
        {"", QStringLiteral("NVIDIA GeForce GTX 1650/PCIe/SSE2"), Rendering::Gpu},
        // The user's choice wins either way; an unknown value means automatic.
        {"gpu", QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), Rendering::Gpu},
        {" Software ", QStringLiteral("NVIDIA GeForce GTX 1650/PCIe/SSE2"), Rendering::Software},
        {"fast", QStringLiteral("NVIDIA GeForce GTX 1650/PCIe/SSE2"), Rendering::Gpu},
        {"fast", QStringLiteral("llvmpipe"), Rendering::Software},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseRendering(QString::fromLatin1(c.choice), c.renderer), c.expected)
            << "choice '" << c.choice << "', renderer "
            << (c.renderer ? c.renderer->toStdString() : std::string("none"));
    }
}

} // namespace
} // namespace ostrel
