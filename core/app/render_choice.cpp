/*
 * Picks how the window draws: an explicit choice wins, and failing that the OpenGL renderer's name
 * decides, matched as a lowercase substring against known CPU renderers.
 */
#include "app/render_choice.h"

#include <array>

namespace ostrel {

bool isSoftwareRenderer(const QString& glRenderer) {
    static constexpr std::array kCpuRenderers = {"llvmpipe", "softpipe", "swrast",
                                                 "software rasterizer", "swiftshader"};
    const QString name = glRenderer.toLower();
    for (const char* cpu : kCpuRenderers) {
        if (name.contains(QLatin1String(cpu)))
            return true;
    }
    return false;
}

Rendering chooseRendering(const QString& choice, const std::optional<QString>& glRenderer) {
    const QString wanted = choice.trimmed().toLower();
    if (wanted == QLatin1String("software"))
        return Rendering::Software;
    if (wanted == QLatin1String("gpu"))
        return Rendering::Gpu;
    // The missing name is tested first because the right-hand side dereferences the optional.
    if (!glRenderer || isSoftwareRenderer(*glRenderer))
        return Rendering::Software;
    return Rendering::Gpu;
}

} // namespace ostrel
