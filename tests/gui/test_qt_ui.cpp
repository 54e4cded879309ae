#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "common/stop.h"
#include "tests/gui/gui_test_support.h"
#include "tests/support/box_kinds.h"
#include "upgrade/core/ui.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/password_dialog.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/upgrade_dialog.h"
#include "upgrade/res/string_box.h"

namespace {

class QtUiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_.setDialog(&dialog_);
        set_ui(&ui_);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    void TearDown() override
    {
        set_ui(nullptr);
        set_application_name("upgrade");
    }

    // A worker as the flow starts one: its stop token installed, so that
    // every wait it makes honours Exit.
    template <class F>
    std::jthread worker(F f)
    {
        return std::jthread([f](std::stop_token st) {
            set_thread_stop_token(st);
            f();
        });
    }

    QtUserInterface ui_;
    UpgradeDialog dialog_;
};

// By string-table number, on the GUI thread: modal, captioned with the
// application name as it is when the box opens, buttons by kind.
TEST_F(QtUiTest, BoxesByNumberOnTheGuiThread)
{
    struct Case {
        int id;
        BoxButtons buttons;
        QMessageBox::StandardButton press;
        BoxAnswer expected;
        const char* appName;
    };
    const Case cases[] = {
        {104, BoxButtons::Ok, QMessageBox::Ok, BoxAnswer::Ok, "upgrade"},
        {113, BoxButtons::YesNo, QMessageBox::Yes, BoxAnswer::Yes, "upgrade"},
        {113, BoxButtons::YesNo, QMessageBox::No, BoxAnswer::No, "Restore setting"},
    };
    for (const Case& c : cases) {
        set_application_name(c.appName);
        QString caption, text;
        QMessageBox::StandardButtons buttons;
        QPushButton* preset = nullptr;
        WhenBoxOpens answer([&](QMessageBox* box) {
            caption = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            preset = box->defaultButton();
            EXPECT_EQ(QApplication::activeModalWidget(), box);
            preset = preset == box->button(c.buttons == BoxButtons::Ok ? QMessageBox::Ok
                                                                       : QMessageBox::Yes)
                         ? preset
                         : nullptr;
            click(box, c.press);
        });
        EXPECT_EQ(string_box(c.id, c.buttons), c.expected) << c.id;
        EXPECT_EQ(caption, c.appName);
        EXPECT_EQ(text.toStdString(), string_table_text(c.id));
        EXPECT_EQ(buttons, c.buttons == BoxButtons::Ok
                               ? QMessageBox::StandardButtons(QMessageBox::Ok)
                               : QMessageBox::Yes | QMessageBox::No);
        EXPECT_NE(preset, nullptr) << "the first button is the default";
    }
}

// From a worker: the box lives on the GUI thread, the dialog stays usable,
// and the answer reaches the worker.
TEST_F(QtUiTest, WorkerBoxIsShownOnTheGuiThreadAndItsAnswerReachesTheWorker)
{
    for (auto [press, expected] :
         {std::pair{QMessageBox::Yes, BoxAnswer::Yes}, {QMessageBox::No, BoxAnswer::No}}) {
        std::atomic<int> answer{-1};
        auto w = worker(
            [&] { answer = static_cast<int>(ui().message_box("Retry?", BoxButtons::YesNo)); });
        QMessageBox* box = wait_for_window();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->thread(), QApplication::instance()->thread());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog must stay usable";
        EXPECT_EQ(box->text(), "Retry?");
        EXPECT_EQ(answer.load(), -1) << "the worker waits for the person";
        click(box, press);
        w.join();
        EXPECT_EQ(answer.load(), static_cast<int>(expected));
        EXPECT_TRUE(wait_for([] { return open_windows<QMessageBox>().empty(); }));
    }
}

// A box asked on the GUI thread holds the dialog only: a worker's box that
// opens meanwhile can be answered.
TEST_F(QtUiTest, AWorkersBoxCanBeAnsweredWhileTheDialogHasABoxOfItsOwn)
{
    std::atomic<int> answer{-1};
    bool dialogBlocked = false;
    WhenBoxOpens act([&](QMessageBox* own) {
        dialogBlocked = QApplication::activeModalWidget() == own;
        auto w = worker(
            [&] { answer = static_cast<int>(ui().message_box("worker", BoxButtons::YesNo)); });
        QMessageBox* theirs = nullptr;
        wait_for([&] {
            for (QMessageBox* b : open_windows<QMessageBox>())
                if (b->text() == "worker")
                    theirs = b;
            return theirs != nullptr;
        });
        if (theirs)
            click_through_window(theirs, QMessageBox::Yes);
        wait_for([&] { return answer.load() != -1; }, 2000);
        w.request_stop();
        w.join();
        click(own, QMessageBox::Ok);
    });
    ui().message_box("the dialog's own", BoxButtons::Ok);
    EXPECT_TRUE(dialogBlocked);
    EXPECT_EQ(answer.load(), static_cast<int>(BoxAnswer::Yes));
}

// Exit stops a worker whose box is open: the box closes and the worker is
// released at once, seeing its stop request.
TEST_F(QtUiTest, ExitWhileAWorkersBoxIsOpenClosesItAndTheWorkerSeesItAbandoned)
{
    std::atomic<int> answer{-1};
    std::atomic<bool> stopSeen{false};
    QObject::connect(&dialog_, &AddressDialog::exitClicked, &dialog_, [] {});
    auto w = worker([&] {
        answer = static_cast<int>(ui().message_box("Do you want to continue?", BoxButtons::YesNo));
        stopSeen = stop_requested();
    });
    QMessageBox* box = wait_for_window();
    ASSERT_NE(box, nullptr);
    QPointer<QMessageBox> watch(box);
    // Exit is the flow's: here, as there, it asks the worker to stop and joins it.
    QTest::mouseClick(dialog_.button(2), Qt::LeftButton);
    w.request_stop();
    w.join();
    EXPECT_EQ(answer.load(), static_cast<int>(BoxAnswer::No));
    EXPECT_TRUE(stopSeen.load());
    EXPECT_TRUE(wait_for([&] { return watch.isNull() || !watch->isVisible(); }));

    // A worker stopped before its box was shown never shows it.
    std::jthread early([&](std::stop_token st) {
        set_thread_stop_token(st);
        while (!st.stop_requested())
            std::this_thread::yield();
        answer = static_cast<int>(ui().message_box("never", BoxButtons::Ok));
    });
    early.request_stop();
    early.join();
    QTest::qWait(50);
    EXPECT_TRUE(open_windows<QMessageBox>().empty());
}

// Enter presses every kind of box's first button (default_box_answer).
TEST_F(QtUiTest, EnterGivesTheFirstButtonsAnswerInEveryKindOfBox)
{
    for (const BoxKindCase& c : kBoxKinds) {
        WhenBoxOpens enter([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });
        EXPECT_EQ(ui().message_box(c.what, c.buttons), c.enter) << c.what;
    }
}

// Every kind of box closed without a button answers as closed_box_answer
// says: on the GUI thread by Escape or by its close box, from a worker by
// the worker's stop request.
TEST_F(QtUiTest, ClosedBoxesOfEveryKindGiveTheClosedAnswer)
{
    for (const BoxKindCase& c : kBoxKinds) {
        for (const bool escape : {true, false}) {
            WhenBoxOpens close([escape](QMessageBox* box) {
                if (escape)
                    QTest::keyClick(box, Qt::Key_Escape);
                else
                    box->close();
            });
            EXPECT_EQ(ui().message_box(c.what, c.buttons), c.closed)
                << c.what << (escape ? ", Escape" : ", close box");
        }
        std::atomic<int> answer{-1};
        auto w = worker([&] { answer = static_cast<int>(ui().message_box(c.what, c.buttons)); });
        ASSERT_NE(wait_for_window(), nullptr) << c.what;
        w.request_stop();
        w.join();
        EXPECT_EQ(answer.load(), static_cast<int>(c.closed)) << c.what << ", stopped";
        EXPECT_TRUE(wait_for([] { return open_windows<QMessageBox>().empty(); })) << c.what;
    }
}

TEST_F(QtUiTest, PasswordPromptFromAWorker)
{
    struct Result {
        std::atomic<bool> done{false};
        bool ok = false;
        std::string password;
    };
    for (bool pressOk : {true, false}) {
        Result r;
        auto w = worker([&] {
            r.password.reserve(kAdminPasswordMax);
            r.ok = ui().prompt_password(r.password);
            r.done = true;
        });
        auto* prompt = wait_for_window<PasswordDialog>();
        ASSERT_NE(prompt, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        auto* edit = prompt->findChild<QLineEdit*>(control_name(kIdPassword));
        QTest::keyClicks(edit, "s3cr:t");
        QTest::mouseClick(prompt->findChild<QPushButton*>(control_name(pressOk ? 1 : 2)),
                          Qt::LeftButton);
        w.join();
        EXPECT_EQ(r.ok, pressOk);
        EXPECT_EQ(r.password, pressOk ? "s3cr:t" : "");
    }

    // Stopped while the prompt is open: Exit, without waiting for the person.
    Result r;
    auto w = worker([&] { r.ok = ui().prompt_password(r.password); });
    ASSERT_NE(wait_for_window<PasswordDialog>(), nullptr);
    w.request_stop();
    w.join();
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(wait_for([] { return open_windows<PasswordDialog>().empty(); }));
}

TEST_F(QtUiTest, StatusProgressAndButtonsFromAWorkerReachTheDialog)
{
    auto w = worker([] {
        ui().set_status("Firmware information retrieved.");
        ui().set_progress(57);
        ui().enable_button(1, false);
        ui().enable_button(2, false);
        ui().enable_button(2, true);
    });
    w.join();
    EXPECT_TRUE(wait_for([&] { return dialog_.status() == "Firmware information retrieved."; }));
    EXPECT_EQ(dialog_.progress(), 57);
    EXPECT_FALSE(dialog_.button(1)->isEnabled());
    EXPECT_TRUE(dialog_.button(2)->isEnabled());
}

// What the dialog logic drives besides status and bar, from its worker:
// caption, address, the 300 ms tick and the close at the end of Exit.
TEST_F(QtUiTest, CaptionAddressTickAndCloseFromAWorker)
{
    std::atomic<int> ticks{0};
    ui_.setTickHandler([&] { ++ticks; });
    auto w = worker([this] {
        ui_.set_title("Restore Setting");
        ui_.set_address("192.168.0.1 ");
        ui_.set_progress_timer(true);
    });
    w.join();
    EXPECT_TRUE(wait_for([&] { return ticks.load() >= 1; }));
    EXPECT_EQ(dialog_.windowTitle(), "Restore Setting");
    EXPECT_EQ(dialog_.addressText(), "192.168.0.1 ");
    std::thread([this] {
        ui_.set_progress_timer(false);
        ui_.close_dialog(3);
    }).join();
    const int atStop = ticks.load();
    EXPECT_TRUE(wait_for([&] { return !dialog_.isVisible(); }));
    EXPECT_EQ(dialog_.result(), QDialog::Rejected);
    EXPECT_EQ(ui_.closeStatus(), 3);
    QTest::qWait(2 * ProgressTimer::kIntervalMs);
    EXPECT_EQ(ticks.load(), atStop);
}

// FatalError from a worker: its box on the GUI thread, then exit status 1.
TEST(QtUiProcess, FatalErrorShowsItsBoxThenEndsWithStatusOne)
{
    QProcess child;
    child.start(QStringLiteral(LANFLASH_FATAL_CHILD), {});
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 1);
    EXPECT_EQ(child.readAllStandardOutput().toStdString(),
              "box on GUI thread: [upgrade] Error: upgrade.ini is not found!\n");
}

}  // namespace
