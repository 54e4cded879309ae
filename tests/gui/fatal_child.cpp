// A process that ends in FatalError from a worker thread while its dialog
// is open; it answers the box itself and reports what it saw.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <thread>

#include "upgrade/core/fatal.h"
#include "upgrade/core/ui.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/upgrade_dialog.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QtUserInterface ui;
    UpgradeDialog dialog;
    ui.setDialog(&dialog);
    set_ui(&ui);
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            std::printf("box on %s: [%s] %s\n",
                        box->thread() == app.thread() ? "GUI thread" : "other thread",
                        qPrintable(box->windowTitle()), qPrintable(box->text()));
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    std::thread worker([] {
        FatalError("Error: upgrade.ini is not found!");
        std::printf("FatalError returned\n");
    });
    worker.detach();
    dialog.exec();
    return 0;
}
