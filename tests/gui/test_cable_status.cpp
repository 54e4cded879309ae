// The status lines of the wait for the cable, as the dialog shows them.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>

#include "tests/gui/gui_test_support.h"
#include "upgrade/flow/cable_wait.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/upgrade_dialog.h"

namespace {

Adapter named(const char* name)
{
    Adapter a;
    a.name = name;
    return a;
}

// Both turns of the status fit the line, also for two adapters with names
// of the kernel's longest (15).
TEST(CableStatus, TheWaitFitsTheStatusLine)
{
    UpgradeDialog d;
    auto* label = d.findChild<QLabel*>(control_name(kIdUpgradeStatus));
    ASSERT_NE(label, nullptr);
    const QFontMetrics fm(label->font());
    const std::vector<Adapter> longest = {named("enx0123456789ab"), named("enp0s20f0u1u2c2")};
    for (uint32_t spent : {0u, kCableTurnMs}) {
        const QString text = QString::fromStdString(cable_wait_status(longest, spent));
        const QRect need = fm.boundingRect(label->contentsRect(),
                                           label->alignment() | Qt::TextExpandTabs |
                                               (label->wordWrap() ? Qt::TextWordWrap : 0),
                                           text);
        EXPECT_LE(need.width(), label->contentsRect().width()) << text.toStdString();
        EXPECT_LE(need.height(), label->contentsRect().height()) << text.toStdString();
    }

    d.setStatus(QString::fromStdString(cable_wait_status({named("enp3s0")}, 33000)));
    d.setButtonEnabled(kIdStart, false);
    d.setButtonEnabled(kIdExit, false);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    QTest::qWait(20);
    const QString dir = QStringLiteral(LANFLASH_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    ASSERT_TRUE(d.grab().save(dir + "/upgrade-dialog-cable.png"));
}

}  // namespace
