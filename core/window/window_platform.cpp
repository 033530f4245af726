/*
 * Carries out platform requests that need the desktop: asking where to save a file and opening a
 * URL. saveDialog is a coroutine that prepares the dialog, suspends until it finishes and then
 * reads the choice. Cancelling counts as success with a null result, not as an error.
 */
#include "window/window_platform.h"

#include "async/await_signal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

namespace ostrel {
namespace {

QStringList nameFilters(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
        QStringList patterns;
        for (const std::string& ext : f.extensions)
            patterns << "*." + QString::fromStdString(ext);
        // A filter named "Data" with extensions csv and txt becomes "Data (*.csv *.txt)", the form
        // QFileDialog parses.
        out << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name), patterns.join(' '));
    }
    return out;
}

} // namespace

QCoro::Task<Outcome> WindowPlatformServices::saveDialog(SaveDialogOptions options) {
    // QPointer turns null if the dialog is destroyed during the wait, for example together with
    // its parent window.
    QPointer<QFileDialog> dialog = new QFileDialog(window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!options.filters.empty())
        dialog->setNameFilters(nameFilters(options.filters));
    QString suggested = QString::fromStdString(options.defaultPath);
    // A bare "export.csv" is placed in the documents folder; an absolute path is kept, and an
    // empty one leaves the dialog's own default.
    if (!suggested.isEmpty() && QDir::isRelativePath(suggested)) {
        suggested = QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                        .filePath(suggested);
    }
    if (!suggested.isEmpty())
        dialog->selectFile(suggested);

    // open() returns at once, unlike exec(), so no nested event loop runs and the co_await does
    // the waiting.
    co_await awaitSignal(dialog.data(), &QDialog::finished, [&dialog] { dialog->open(); });
    if (!dialog)
        co_return Outcome::success(nullptr);
    const bool accepted = dialog->result() == QDialog::Accepted;
    const QStringList files = dialog->selectedFiles();
    // Result and files are copied out first. Deletion is deferred because this code may be running
    // inside the dialog's own finished signal.
    dialog->deleteLater();
    if (!accepted || files.isEmpty())
        co_return Outcome::success(nullptr);
    co_return Outcome::success(QDir::toNativeSeparators(files.first()).toStdString());
}

Outcome WindowPlatformServices::openUrl(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
    return Outcome::success();
}

} // namespace ostrel
