/*
 * Drives a real dialog through DialogSession with a scripted logic behind it, and checks the
 * status that run() returns, the codes that arrived and the state the dialog ends in. Because
 * run() blocks the GUI thread, the simulated person is set up beforehand as a list of steps, each
 * a condition to wait for and an action to take. Clicks and keys reach the logic through the
 * dialog and the session; the logic answers through the installed user interface, and the status
 * it gives to close_dialog comes back from run(). Progress codes take a separate path, from a
 * local socket pair through watchCodes to the logic.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTimer>

#include <atomic>
#include <thread>

#include <cstdint>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "common/stop.h"
#include "common/unique_fd.h"
#include "tests/gui/gui_test_support.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/dialog_logic.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/dialog_session.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/upgrade_dialog.h"
#include "upgrade/res/string_table.h"

namespace {

// A dialog logic in the shape of the flow's: it shows everything through
// ui() and decides when the dialog closes and with which status. A test
// replaces one of its actions by setting the matching ...Instead.
struct ScriptedLogic final : DialogLogic {
    explicit ScriptedLogic(QtUserInterface& ui) : front(ui) {}
    QtUserInterface& front;  // caption, timer and close
    bool started_ = false;
    int ticks = 0;
    std::vector<int32_t> codes;
    std::function<void()> initInstead, tickInstead, exitInstead;
    std::function<void(const std::string&)> startInstead;

    DialogKind kind() const override { return DialogKind::Upgrade; }
    void init() override { initInstead ? initInstead() : scripted_init(); }
    void start(const std::string& address) override
    {
        startInstead ? startInstead(address) : scripted_start(address);
    }
    void tick() override { tickInstead ? tickInstead() : scripted_tick(); }
    void exit() override { exitInstead ? exitInstead() : scripted_exit(); }
    void hot_key() override
    {
        // Yes goes through exit(), so a test's exitInstead applies here too. exit_enabled() is not
        // consulted: the hot key can leave while the Exit button is disabled.
        if (ui().message_box("Do you really want to abort?", BoxButtons::YesNo) == BoxAnswer::Yes)
            exit();
    }
    // Codes are only recorded, in order of arrival; they move neither the bar nor the buttons,
    // which depend on ticks alone.
    void progress_code(int32_t code) override { codes.push_back(code); }
    const std::string& address() const override { return address_; }
    bool started() const override { return started_; }
    // True before the start and again from the third tick; false for ticks 0 to 2 of a started
    // run.
    bool exit_enabled() const override { return !started_ || ticks >= 3; }
    // A run left before its third tick ends with 2, a completed one with 0.
    int run_status() const override { return ticks >= 3 ? 0 : 2; }

    void scripted_init()
    {
        front.set_title("Upgrade Firmware");
        ui().set_status("Please type in the device IP address, then click <Start> ...");
        // The call returns only when the box is answered, which is why answering kText104 is the
        // first step of the tests that use this init.
        ui().message_box(kText104, BoxButtons::Ok);
    }
    void scripted_start(const std::string& address)
    {
        // A second start during a run changes nothing.
        if (started_)
            return;
        // The comparison is exact. A wrong address returns before started_ is set or a button is
        // disabled, so the person can correct it and start again.
        if (address != address_) {
            ui().message_box("IP Address: " + address + " is invalid!", BoxButtons::Ok);
            return;
        }
        started_ = true;
        ui().enable_button(1, false);
        ui().enable_button(2, false);
        ui().set_status("Checking current firmware version, please wait ...");
        // From here the timer's ticks carry the run forward.
        front.set_progress_timer(true);
    }
    void scripted_tick()
    {
        // Ticks count from 1, so the bar shows 30, 60 and 90. At 90 the third tick also enables
        // Exit, and exit_enabled() and run_status() change with it.
        ui().set_progress(++ticks * 30);
        if (ticks == 3) {
            ui().set_status("System is up, please exit this program.");
            ui().enable_button(2, true);
        }
    }
    void scripted_exit()
    {
        // The timer stops before the close, so that no further tick changes the status or bar of a
        // closing dialog.
        front.set_progress_timer(false);
        front.close_dialog(run_status());
    }

private:
    // The one address that scripted_start accepts.
    const std::string address_ = "192.168.0.1";
};

// ui_ is declared first and so destroyed last, after the dialog and the logic that refers to it.
class SessionTest : public ::testing::Test {
protected:
    // The dialog takes input: its first box is answered and it is up.
    std::function<bool()> waiting = [this] { return takes_input(&dialog_); };
    // Makes ui() and the logic's front the same object, so calls through either reach this dialog.
    void SetUp() override { set_ui(&ui_); }
    // Runs before the members are destroyed, so ui() is not left pointing at a dead ui_.
    void TearDown() override { set_ui(nullptr); }
    QtUserInterface ui_;
    UpgradeDialog dialog_;
    ScriptedLogic logic_{ui_};
};

TEST_F(SessionTest, ARunFromTheFirstBoxToExit)
{
    int fds[2];
    // Datagram sockets keep message boundaries: one send is one code, and one recv takes exactly
    // one.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    // Declared after the descriptors, so the session is gone before they close.
    DialogSession session(dialog_, ui_, logic_);
    // The first function names the descriptor to watch, the second takes one code from it. With
    // MSG_DONTWAIT an empty socket gives -1 instead of blocking, so the comparison is false and
    // reading ends.
    session.watchCodes([&] { return reader.get(); },
                       [&](int32_t& code) {
                           return recv(reader.get(), &code, sizeof code, MSG_DONTWAIT) ==
                                  sizeof code;
                       });
    auto* address = dialog_.findChild<QLineEdit*>(control_name(kIdUpgradeAddress));
    const QString invalid = "IP Address: 10.0.0 is invalid!";
    Person person(
        ui_,
        {
            {box_open(kText104), answer(kText104, QMessageBox::Ok)},
            {waiting,
             [&] {
                 // The refused address comes first: the later step finds both buttons still
                 // enabled and starts the run with Enter in the address field instead of a click.
                 address->setText("10.0.0");
                 QTest::mouseClick(dialog_.button(1), Qt::LeftButton);
             }},
            {box_open(invalid), answer(invalid, QMessageBox::Ok)},
            {[&] { return dialog_.button(1)->isEnabled() && dialog_.button(2)->isEnabled(); },
             [&] {
                 address->setText("192.168.0.1");
                 QTest::keyClick(address, Qt::Key_Return);
             }},
            {[&] { return !dialog_.button(1)->isEnabled() && !dialog_.button(2)->isEnabled(); },
             [&] {
                 // Sent once both buttons are disabled, that is, after scripted_start has accepted
                 // the address.
                 for (int32_t code : {10000, 57, 10002})
                     send(writer.get(), &code, sizeof code, 0);
             }},
            {[&] { return dialog_.button(2)->isEnabled(); },
             [&] { QTest::mouseClick(dialog_.button(2), Qt::LeftButton); }},
        });
    EXPECT_EQ(session.run(), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(dialog_.windowTitle(), "Upgrade Firmware");
    EXPECT_EQ(dialog_.status(), "System is up, please exit this program.");
    // Three ticks of 30 each; the code 57 sent above leaves the bar alone.
    EXPECT_EQ(dialog_.progress(), 90);
    EXPECT_EQ(logic_.codes, (std::vector<int32_t>{10000, 57, 10002}));
    EXPECT_FALSE(dialog_.isVisible());
}

// imgserv's channel opens only when a tick starts imgserv, well after the
// dialog opened: its codes reach the logic all the same.
TEST_F(SessionTest, CodesOfAChannelThatOpensDuringTheRunArrive)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    bool open = false;
    // The normal tick still runs, so the run reaches its third tick and enables Exit; the flag
    // then opens the channel from the first tick on.
    logic_.tickInstead = [&] {
        logic_.scripted_tick();
        open = true;
    };
    DialogSession session(dialog_, ui_, logic_);
    // Gives -1 until the first tick, so a descriptor asked for only once, at the start, would
    // never deliver the codes.
    session.watchCodes([&] { return open ? reader.get() : -1; },
                       [&](int32_t& code) {
                           return recv(reader.get(), &code, sizeof code, MSG_DONTWAIT) ==
                                  sizeof code;
                       });
    auto* address = dialog_.findChild<QLineEdit*>(control_name(kIdUpgradeAddress));
    Person person(ui_,
                  {
                      {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                      {waiting,
                       [&] {
                           address->setText("192.168.0.1");
                           QTest::mouseClick(dialog_.button(1), Qt::LeftButton);
                       }},
                      {[&] { return open; },
                       [&] {
                           for (int32_t code : {57, 10002})
                               send(writer.get(), &code, sizeof code, 0);
                       }},
                      {[&] { return logic_.codes.size() == 2 && dialog_.button(2)->isEnabled(); },
                       [&] { QTest::mouseClick(dialog_.button(2), Qt::LeftButton); }},
                  });
    EXPECT_EQ(session.run(), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(logic_.codes, (std::vector<int32_t>{57, 10002}));
}

// No address is typed here: the test relies on the field already holding the accepted one, since
// otherwise the invalid address box would appear and started_ would stay false.
TEST_F(SessionTest, TheHotKeyAsksAndOnlyYesLeavesWhileBothButtonsAreDisabled)
{
    DialogSession session(dialog_, ui_, logic_);
    const QString question = "Do you really want to abort?";
    // The application-wide shortcut of a display without X11 needs one of
    // the application's windows active, as a person's click makes it.
    auto hot = [&] {
        dialog_.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog_, 2000))
            ADD_FAILURE() << "the dialog did not become active";
        QTest::keyClick(&dialog_, Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier);
    };
    Person person(ui_, {
                           {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                           {waiting, [&] { QTest::mouseClick(dialog_.button(1), Qt::LeftButton); }},
                           {[&] { return logic_.started_; },
                            [&] {
                                // Without this the third tick would enable Exit and turn the run
                                // status from 2 to 0.
                                ui_.set_progress_timer(false);  // hold the run before its end
                                hot();
                            }},
                           {box_open(question), answer(question, QMessageBox::No)},
                           {[&] { return open_windows<QMessageBox>().empty() && waiting(); }, hot},
                           {box_open(question), answer(question, QMessageBox::Yes)},
                       });
    // Fewer than three ticks have passed, so scripted_exit closes with 2.
    EXPECT_EQ(session.run(), 2);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    // Exit never became available, so it was the hot key that ended the run.
    EXPECT_FALSE(dialog_.button(2)->isEnabled());
}

// A worker's box takes the person's clicks while the dialog runs, and Exit
// stays usable while such a box is open. Clicks come through the window
// system, where a window that a modal one holds gets none.
TEST_F(SessionTest, AWorkersBoxTakesClicksAndExitStaysUsableMeanwhile)
{
    std::jthread worker;
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
    logic_.startInstead = [&](const std::string&) {
        worker = std::jthread([&](std::stop_token st) {
            // Ties the worker's boxes to its stop token; a stop request then closes the open box
            // and releases the worker.
            set_thread_stop_token(st);
            first = static_cast<int>(ui().message_box("first", BoxButtons::YesNo));
            second = static_cast<int>(ui().message_box("second", BoxButtons::YesNo));
        });
    };
    // Only asks the worker to stop and does not wait for it on the GUI thread; the join follows
    // after run() has returned.
    logic_.exitInstead = [&] {
        worker.request_stop();
        ui_.close_dialog(2);
    };
    DialogSession session(dialog_, ui_, logic_);
    Person person(ui_, {
                           {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                           {waiting, [&] { click_through_window(dialog_.button(1)); }},
                           {box_open("first"),
                            [] { click_through_window(box_saying("first"), QMessageBox::Yes); }},
                           {box_open("second"), [&] { click_through_window(dialog_.button(2)); }},
                       });
    EXPECT_EQ(session.run(), 2);
    // The worker exists only if Start was clicked. Joining it before the checks makes sure both
    // answers have been stored.
    if (worker.joinable())
        worker.join();
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(first.load(), static_cast<int>(BoxAnswer::Yes));
    // A Yes/No box closed without a button answers No, here because of the stop request.
    EXPECT_EQ(second.load(), static_cast<int>(BoxAnswer::No)) << "abandoned by Exit";
    EXPECT_TRUE(wait_for([] { return open_windows<QMessageBox>().empty(); }));
}

TEST_F(SessionTest, ClosedDuringItsStartTheDialogNeverWaitsForInput)
{
    // Replaces the whole init, so no first box opens and no person is needed; if run() waited for
    // input after this close, nothing would end it.
    logic_.initInstead = [this] { ui_.close_dialog(1); };
    DialogSession session(dialog_, ui_, logic_);
    EXPECT_EQ(session.run(), 1);
    EXPECT_FALSE(dialog_.isVisible());
}

}  // namespace
