#include "window/rendering.h"

#include "app/render_choice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <memory>

namespace ostrel {
namespace {

// The renderer behind Qt's shared OpenGL context (made with the application), or a context
// of our own where there is none.
std::optional<QString> openGlRenderer() {
    std::unique_ptr<QOpenGLContext> own;
    QOpenGLContext* context = QOpenGLContext::globalShareContext();
    if (context == nullptr) {
        own = std::make_unique<QOpenGLContext>();
        if (!own->create())
            return std::nullopt;
        context = own.get();
    }
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return std::nullopt;
    const auto* name = context->functions()->glGetString(GL_RENDERER);
    QString renderer = name ? QString::fromLatin1(reinterpret_cast<const char*>(name)) : QString();
    context->doneCurrent();
    return renderer;
}

} // namespace

void setUpRendering() {
    const QString choice = qEnvironmentVariable("OSTREL_RENDERING");
    const std::optional<QString> renderer = openGlRenderer();
    if (chooseRendering(choice, renderer) == Rendering::Gpu)
        return;
    // Chromium composites in software and Qt Quick shows its frames as images: no OpenGL
    // pass over the whole window at every repaint.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--disable-gpu"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --disable-gpu").trimmed());
    std::fprintf(stderr, "Drawing in software (OpenGL renderer: %s)\n",
                 renderer ? qPrintable(*renderer) : "none");
}

} // namespace ostrel
