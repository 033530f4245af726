#pragma once

namespace ostrel {

// Picks how the window draws (see app/render_choice.h) and sets the web engine and Qt Quick
// up for it. Call after the QApplication is made and before the first web profile.
void setUpRendering();

} // namespace ostrel
