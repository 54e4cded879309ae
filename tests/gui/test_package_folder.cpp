// The package folder chooser, as a person started from the menu meets it:
// choosing a folder changes into it; Cancel changes nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <QtTest/QtTest>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/netns.h"
#include "upgrade/flow/command_line.h"
#include "upgrade/gui/package_folder.h"

namespace {

// Runs act on the chooser once it is shown (bounded: 5 s).
void when_chooser_shows(std::function<void(QFileDialog*)> act)
{
    // The function returns at once and the timer does the work later, from the event loop that the
    // blocking choose_package_folder() call runs. A test therefore has to arm it before that call.
    auto* timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* chooser = qobject_cast<QFileDialog*>(w);
            if (chooser && chooser->isVisible()) {
                timer->deleteLater();
                // Stopped before act runs: an act that waits, as the first test's qWait does, lets
                // events through, and a live 20 ms timer would then act a second time.
                timer->stop();
                act(chooser);
                return;
            }
        }
        // 250 ticks of 20 ms make the 5 s; the 251st tick without a visible chooser reports the
        // failure.
        if (++*tries > 250) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no folder chooser";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* chooser = qobject_cast<QFileDialog*>(w))
                    chooser->reject();
        }
    });
    timer->start(20);
}

// Gives each test a temporary folder as working directory, with a package folder inside it that
// holds an upgrade.ini.
class PackageFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With a null buffer and size 0, glibc allocates the result itself, so it has to be
        // released with free.
        char* cwd = getcwd(nullptr, 0);
        here_ = cwd;
        std::free(cwd);
        package_ = dir_.file("package");
        ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
        ASSERT_TRUE(write_file(package_ + "/upgrade.ini", "[x]\n"));
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    }
    // The working directory belongs to the whole process, so later tests would otherwise start in
    // this test's folder.
    void TearDown() override { ASSERT_EQ(chdir(here_.c_str()), 0); }

    TempDir dir_;
    std::string here_, package_;
};

TEST_F(PackageFolder, TheChosenFolderIsEntered)
{
    when_chooser_shows([this](QFileDialog* chooser) {
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(chooser->windowTitle().contains("upgrade package"))
            << chooser->windowTitle().toStdString();
        chooser->setDirectory(QString::fromStdString(package_));
        QTest::qWait(50);
        if (const char* shots = std::getenv("LANFLASH_SHOT_DIR"))
            chooser->grab().save(QString(shots) + "/package-folder-chooser.png");
        // QFileDialog's own accept is protected; through the QDialog base it is public, and the
        // virtual call still reaches QFileDialog's version.
        static_cast<QDialog*>(chooser)->accept();  // as the Choose button does
    });
    EXPECT_FALSE(package_here());
    EXPECT_TRUE(choose_package_folder());
    EXPECT_TRUE(package_here());
    char* cwd = getcwd(nullptr, 0);
    // Both sides are made canonical because getcwd returns a path without symbolic links, while
    // the temporary folder's name may contain some.
    EXPECT_EQ(QDir(cwd).canonicalPath(), QDir(QString::fromStdString(package_)).canonicalPath());
    std::free(cwd);
}

TEST_F(PackageFolder, CancelLeavesTheFolderAsItWas)
{
    when_chooser_shows([](QFileDialog* chooser) { chooser->reject(); });
    EXPECT_FALSE(choose_package_folder());
    char* cwd = getcwd(nullptr, 0);
    EXPECT_EQ(QDir(cwd).canonicalPath(), QDir(QString::fromStdString(dir_.path())).canonicalPath());
    std::free(cwd);
}

}  // namespace
