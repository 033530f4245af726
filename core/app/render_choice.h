#pragma once

#include <QString>
#include <optional>

namespace ostrel {

enum class Rendering { Gpu, Software };

// True for the OpenGL renderers that draw on the CPU (Mesa's llvmpipe, softpipe and swrast,
// and the like): there, compositing the page through OpenGL costs more than drawing it in
// software, and every repaint of the window pays it.
bool isSoftwareRenderer(const QString& glRenderer);

// How the window draws. `choice` is the user's OSTREL_RENDERING ("software", "gpu"; anything
// else, or empty, means automatic); `glRenderer` is the OpenGL renderer's name, or nothing
// when no OpenGL context could be made (then only software drawing works).
Rendering chooseRendering(const QString& choice, const std::optional<QString>& glRenderer);

} // namespace ostrel
