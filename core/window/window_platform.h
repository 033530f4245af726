#pragma once

#include "platform/platform_services.h"

class QWidget;

namespace ostrel {

// Platform services with a window: the native save dialog and the system browser.
class WindowPlatformServices : public PlatformServices {
public:
    WindowPlatformServices(SecretStore& secrets, QWidget*& window)
        : PlatformServices(secrets), window_(window) {}

protected:
    QCoro::Task<Outcome> saveDialog(SaveDialogOptions options) override;
    Outcome openUrl(const std::string& url) override;

private:
    QWidget*& window_; // set once the window exists
};

} // namespace ostrel
