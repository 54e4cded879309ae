/*
 * Turns a folder picked on the desktop into the package folder through enter_package; the caller
 * learns only success or failure.
 */
#include "upgrade/gui/package_folder.h"

#include <QDir>
#include <QFileDialog>
#include <string>

#include "common/command_line.h"
#include "upgrade/flow/command_line.h"

bool choose_package_folder()
{
    // The platform's own chooser where the desktop has one.
    const QString folder = QFileDialog::getExistingDirectory(
        nullptr, QStringLiteral("Choose the folder of the upgrade package (it holds upgrade.ini)"),
        QDir::homePath(), QFileDialog::ShowDirsOnly);
    // Cancelling gives an empty string and ends silently, unlike a folder that enter_package
    // refuses.
    if (folder.isEmpty())
        return false;
    std::string problem;
    if (!enter_package(folder.toStdString(), &problem)) {
        print_error("upgrade", problem);
        return false;
    }
    return true;
}
