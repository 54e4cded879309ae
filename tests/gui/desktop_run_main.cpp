// main of the whole runs through the dialogs. The test enters its private
// network namespace while it has one thread; then the program's application
// object is made, as upgrade's main does, on the offscreen platform with the
// widget tests' fixed font.
#include <gtest/gtest.h>

#include <QFont>

#include <cstdio>

#include "tests/support/netns.h"
#include "upgrade/gui/upgrade_app.h"

int main(int argc, char** argv)
{
    if (!enter_private_netns())
        std::fprintf(stderr, "cannot make a private network namespace (needs root): skipping\n");
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    UpgradeApp app(argv[0]);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return RUN_ALL_TESTS();
}
