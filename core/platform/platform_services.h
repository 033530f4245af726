#pragma once

#include "platform/secret_store.h"

#include <QCoro/QCoroTask>
#include <string>
#include <vector>

namespace ostrel {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without dot
};

struct SaveDialogOptions {
    std::string defaultPath;
    std::vector<FileFilter> filters;
};

// Services the page uses beside the device commands: save dialog, opening a URL in the
// system browser and the credential store. Reached by name ("save_dialog", "save_folder",
// "open_url", "secret_get", "secret_set", "secret_delete") with a JSON object of arguments.
class PlatformServices {
public:
    explicit PlatformServices(SecretStore& secrets) : secrets_(secrets) {}
    virtual ~PlatformServices() = default;

    QCoro::Task<Outcome> run(std::string op, Json args);

protected:
    // result: the chosen absolute path, or null when the user cancels
    virtual QCoro::Task<Outcome> saveDialog(SaveDialogOptions options);
    virtual Outcome openUrl(const std::string& url);

private:
    SecretStore& secrets_;
};

// Where a save starts when the user has not chosen a folder yet ("save_folder"): the user's
// downloads folder when it exists, else the home folder; an absolute path.
std::string defaultSaveFolder();

// Only web addresses are handed to the system browser.
bool isBrowsableUrl(const std::string& url);

} // namespace ostrel
