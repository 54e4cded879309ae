/*
 * Checks the upgrade, restore and password dialogs against fixed expectations: captions, texts,
 * tab order, geometry computed from dialog units, and what keys, buttons and the close box lead
 * to. The two address dialogs run through one parameterised suite whose differences are rows of
 * kDialogs, while the password dialog has a suite of its own. The last fixture joins a real dialog
 * to a QtUserInterface and plays the flow with a lambda, so a click goes from the dialog to the
 * callback and comes back through ui() to the same dialog. Tests that depend on focus or key
 * presses wait for the window to be exposed first.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "upgrade/core/ui.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/dialog_units.h"
#include "upgrade/gui/password_dialog.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_dialog.h"

namespace {

struct Expected {
    const char* name;
    const char* caption;
    // Control ids; child() turns them into object names through control_name().
    int address, progress, status;
    // Besides being the expected state of the address field, this selects the class that make()
    // builds.
    bool readOnly;
};
const Expected kDialogs[] = {
    {"upgrade", "Upgrade Firmware", 1000, 1001, 1002, false},
    {"restore", "Restore Setting", 1011, 1008, 1010, true},
};

std::unique_ptr<AddressDialog> make(const Expected& e)
{
    if (e.readOnly)
        return std::make_unique<RestoreDialog>();
    return std::make_unique<UpgradeDialog>();
}

template <class T>
T* child(QWidget* w, int id)
{
    // findChild matches both the object name and the type T, and gives null when either differs.
    // Tests that look up several controls therefore assert the pointers before using them.
    return w->findChild<T*>(control_name(id));
}

// The widgets that Tab visits, from first to last.
std::vector<QWidget*> tab_chain(QWidget* first)
{
    // The focus chain is a ring, so the result depends on where the walk begins: starting from
    // another widget gives the same order, rotated.
    std::vector<QWidget*> chain;
    QWidget* w = first;
    // The body runs before the test, because w equals first at the outset and a plain while loop
    // would visit nothing.
    do {
        // TabFocus is one bit of the policy. A StrongFocus widget contains it and is kept; a
        // ClickFocus or NoFocus widget, such as a plain label, is passed over.
        if (w->focusPolicy() & Qt::TabFocus)
            chain.push_back(w);
        w = w->nextInFocusChain();
    } while (w && w != first);
    return chain;
}

class AddressDialogTemplate : public ::testing::TestWithParam<Expected> {};

TEST_P(AddressDialogTemplate, ControlsTextsAndStatesOfTheTemplate)
{
    const Expected& e = GetParam();
    auto d = make(e);
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));

    EXPECT_EQ(d->windowTitle(), e.caption);
    EXPECT_FALSE(d->windowIcon().isNull());
    auto* start = child<QPushButton>(d.get(), 1);
    auto* exit = child<QPushButton>(d.get(), 2);
    auto* address = child<QLineEdit>(d.get(), e.address);
    auto* progress = child<QProgressBar>(d.get(), e.progress);
    auto* status = child<QLabel>(d.get(), e.status);
    // A fatal check, since every line below dereferences these pointers.
    ASSERT_TRUE(start && exit && address && progress && status);

    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(exit->text(), "Exit");
    EXPECT_TRUE(start->isDefault());
    EXPECT_FALSE(exit->isDefault());
    EXPECT_TRUE(start->isEnabled() && exit->isEnabled());
    EXPECT_EQ(d->findChild<QLabel*>("ipAddressLabel")->text(), "IP address:");
    EXPECT_EQ(address->text(), "192.168.0.1");
    EXPECT_EQ(address->maxLength(), 128);
    EXPECT_EQ(address->isReadOnly(), e.readOnly);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    EXPECT_TRUE(status->text().isEmpty());

    // Focus starts on Start; Tab goes Start, address, Exit.
    EXPECT_EQ(QApplication::focusWidget(), start);
    EXPECT_EQ(tab_chain(start), (std::vector<QWidget*>{start, address, exit}));

    // Placed by the template's dialog units at the dialog's font.
    const DialogUnits du(d->font());
    // The expected pixels are derived from the dialog's own font, so the template numbers hold
    // whichever font the machine supplies.
    EXPECT_EQ(d->size(), du.size(258, 127));
    EXPECT_EQ(start->geometry(), du.rect(59, 55, 50, 14));
    EXPECT_EQ(exit->geometry(), du.rect(148, 55, 50, 14));
    EXPECT_EQ(address->geometry(), du.rect(105, 23, 122, 14));
    EXPECT_EQ(progress->geometry(), du.rect(26, 93, 207, 14));
}

TEST_P(AddressDialogTemplate, EnterStartsAndEscapeExitsOnlyWhileTheirButtonIsEnabled)
{
    auto d = make(GetParam());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    QSignalSpy start(d.get(), &AddressDialog::startClicked);
    QSignalSpy exit(d.get(), &AddressDialog::exitClicked);
    auto* address = child<QLineEdit>(d.get(), GetParam().address);

    // With the focus in the address field, Return has to get from the line edit to the dialog's
    // default button, which is Start.
    address->setFocus();
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_EQ(start.count(), 1);
    // Escape only emits exitClicked. The dialog stays on screen until closeDialog() is called, as
    // the last lines of this test show.
    QTest::keyClick(d.get(), Qt::Key_Escape);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_TRUE(d->isVisible()) << "Exit is the flow's to carry out";

    // An upgrade in flight: neither key nor the close box does anything.
    d->setButtonEnabled(1, false);
    d->setButtonEnabled(2, false);
    QTest::keyClick(address, Qt::Key_Return);
    QTest::keyClick(d.get(), Qt::Key_Escape);
    d->close();
    // Both counts are still the 1 from the first half, so the two keys and close() added nothing
    // while the buttons were disabled.
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(exit.count(), 1);
    EXPECT_TRUE(d->isVisible());

    // Only Exit is enabled again, and that is enough for close() to count as an Exit click, taking
    // the count from 1 to 2.
    d->setButtonEnabled(2, true);
    d->close();
    EXPECT_EQ(exit.count(), 2);
    d->closeDialog();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

TEST_P(AddressDialogTemplate, ShowsWhatTheFlowSets)
{
    auto d = make(GetParam());
    // The tags and the run of three spaces would be interpreted or collapsed in rich text. Plain
    // text shows them as they are.
    d->setStatus("<b>Updating Image   42%.</b>");
    EXPECT_EQ(child<QLabel>(d.get(), GetParam().status)->textFormat(), Qt::PlainText);
    EXPECT_EQ(d->status(), "<b>Updating Image   42%.</b>");
    // The bar's range is 0 to 100; a larger position shows it full.
    for (auto [set, shown] : {std::pair{42, 42}, {100, 100}, {150, 100}, {0, 0}}) {
        // All four positions go to the same dialog in turn, so the final 0 also shows that a bar
        // filled by 150 can go back to empty.
        d->setProgress(set);
        EXPECT_EQ(d->progress(), shown) << set;
    }
}

TEST_P(AddressDialogTemplate, HotKeyReachesTheDialogWhileBothButtonsAreDisabled)
{
    auto d = make(GetParam());
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    // Without a system-wide grab, the key presses below have to be recognised by the dialog
    // itself.
    EXPECT_FALSE(d->hotKeySystemWide()) << "no X11 connection offscreen";
    QSignalSpy hot(d.get(), &AddressDialog::abortHotKey);
    d->setButtonEnabled(1, false);
    d->setButtonEnabled(2, false);
    QTest::keyClick(d.get(), Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(wait_for([&] { return hot.count() == 1; }));
    QTest::keyClick(d.get(), Qt::Key_Q, Qt::AltModifier);
    QTest::keyClick(d.get(), Qt::Key_Q, Qt::ShiftModifier);
    // A signal that must not come cannot be waited for, so the event loop gets 50 ms in which a
    // wrong one would arrive and be counted.
    QTest::qWait(50);
    EXPECT_EQ(hot.count(), 1);
}

// The row's name becomes the suffix of the test name, as in
// Templates/AddressDialogTemplate.ShowsWhatTheFlowSets/upgrade. It must be unique and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Templates, AddressDialogTemplate, ::testing::ValuesIn(kDialogs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordDialogTemplate, ControlsTextsAndStatesOfTheTemplate)
{
    PasswordDialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    EXPECT_EQ(d.windowTitle(), "Enter Admin Password");
    auto* ok = child<QPushButton>(&d, 1);
    auto* exit = child<QPushButton>(&d, 2);
    auto* edit = child<QLineEdit>(&d, 1007);
    ASSERT_TRUE(ok && exit && edit);
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_EQ(exit->text(), "Exit");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(
        d.findChild<QLabel*>("instructionLabel")->text(),
        "Please type your Admin password and click 'OK' button, or click 'Exit' button to exit "
        "this program.");
    EXPECT_EQ(d.findChild<QLabel*>("passwordLabel")->text(), "Password");
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // The walk starts at OK although the focus starts in the password field, so Tab from the field
    // leads round to OK.
    EXPECT_EQ(tab_chain(ok), (std::vector<QWidget*>{ok, exit, edit}));
    EXPECT_EQ(QApplication::focusWidget(), edit);

    const DialogUnits du(d.font());
    EXPECT_EQ(d.size(), du.size(196, 85));
    EXPECT_EQ(ok->geometry(), du.rect(41, 64, 48, 14));
    EXPECT_EQ(exit->geometry(), du.rect(107, 64, 48, 14));
    EXPECT_EQ(edit->geometry(), du.rect(87, 37, 66, 14));

    // At most 128 characters are taken; Enter is OK.
    QTest::keyClicks(edit, QString(200, QLatin1Char('p')));
    EXPECT_EQ(edit->text().size(), 128);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// The text goes into the caller's reserved room, once; the box is empty after.
TEST(PasswordDialogTemplate, HandsTheTextOverOnceIntoTheCallersRoom)
{
    struct Case {
        QString typed;
        std::string expected;
    };
    const Case cases[] = {
        {QString(128, QLatin1Char('p')), std::string(128, 'p')},
        {QString(), std::string()},
        // More bytes than characters: the room grows, after it was wiped.
        {QString(128, QChar(0xFC)),
         [] {
             // U+00FC takes two bytes in UTF-8, C3 BC, so 128 typed characters become 256 bytes.
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s += "\xC3\xBC";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        PasswordDialog d;
        auto* edit = child<QLineEdit>(&d, 1007);
        edit->setText(c.typed);
        std::string room;
        room.reserve(kAdminPasswordMax);
        // Old content shows that takePassword() replaces the string and does not append to it; for
        // the empty case the room must end up empty.
        room = "earlier";
        // Read from the string and not assumed to be kAdminPasswordMax, because reserve() may
        // provide more than was asked for.
        const auto capacity = room.capacity();
        d.takePassword(room);
        EXPECT_EQ(room, c.expected);
        // Where the text fits, an unchanged capacity indicates that the caller's buffer was kept
        // and not swapped for one of another size. Longer text has to reallocate, so nothing is
        // required of the capacity then.
        if (c.expected.size() <= capacity) {
            EXPECT_EQ(room.capacity(), capacity);
        }
        EXPECT_TRUE(edit->text().isEmpty());
    }
}

TEST(PasswordDialogTemplate, ExitAndTheCloseBoxReject)
{
    for (bool viaClose : {false, true}) {
        PasswordDialog d;
        d.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
        QTest::keyClicks(child<QLineEdit>(&d, 1007), "secret");
        if (viaClose)
            d.close();
        else
            QTest::mouseClick(child<QPushButton>(&d, 2), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Rejected);
    }
}

// The flow's Start as a scripted callback: the invalid-address box, and for
// an accepted address the buttons disabled.
class StartThroughTheUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The interface gets its dialog before set_ui() makes it the one that ui() returns, so the
        // callback below finds both in place.
        ui_.setDialog(&dialog_);
        set_ui(&ui_);
        // The dialog is also the context object, so the connection ends with it and the lambda
        // cannot run after the dialog is gone.
        QObject::connect(&dialog_, &AddressDialog::startClicked, &dialog_, [this] {
            const std::string typed = dialog_.addressText().toStdString();
            if (typed != "192.168.0.1") {
                ui().message_box("IP Address: " + typed + " is invalid!", BoxButtons::Ok);
                // Returning here leaves the buttons, the status and the progress as they were,
                // which the invalid-address test relies on.
                return;
            }
            ui().enable_button(1, false);
            ui().enable_button(2, false);
            ui().set_status("Checking current firmware version, please wait ...");
        });
        dialog_.setStatus("Please type in the device IP address, then click <Start> ...");
        dialog_.show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, but TearDown still runs
        // and resets the interface.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
    }
    // ui_ is a member of the fixture, so the global pointer is cleared before the fixture is
    // destroyed and would leave it dangling.
    void TearDown() override { set_ui(nullptr); }

    QtUserInterface ui_;
    UpgradeDialog dialog_;
};

TEST_F(StartThroughTheUi, InvalidAddressGivesItsBoxAndNothingElseChanges)
{
    // The text holds markup and a printf conversion, so it would come out changed if it were ever
    // used as a format string on its way to the box.
    const QString typed = "1.2.3<b>%s";
    dialog_.setAddressText(typed);
    QString caption, text;
    bool modal = false;
    // This has to exist before the click: the box opens inside the click's own signal handler, and
    // the test gets no turn until it is answered. The values are copied out because the box is not
    // available afterwards.
    WhenBoxOpens answer([&](QMessageBox* box) {
        caption = box->windowTitle();
        text = box->text();
        // Taken before the box is clicked, while it is still the active modal widget.
        modal = QApplication::activeModalWidget() == box;
        click(box, QMessageBox::Ok);
    });
    QTest::mouseClick(dialog_.button(1), Qt::LeftButton);

    EXPECT_EQ(caption, "upgrade");
    EXPECT_EQ(text, "IP Address: 1.2.3<b>%s is invalid!");
    EXPECT_TRUE(modal);
    EXPECT_TRUE(dialog_.button(1)->isEnabled());
    EXPECT_TRUE(dialog_.button(2)->isEnabled());
    EXPECT_EQ(dialog_.status(), "Please type in the device IP address, then click <Start> ...");
    EXPECT_EQ(dialog_.addressText(), typed);
    EXPECT_EQ(dialog_.progress(), 0);
}

TEST_F(StartThroughTheUi, StartWithAnAcceptedAddressDisablesBothButtons)
{
    QTest::mouseClick(dialog_.button(1), Qt::LeftButton);
    EXPECT_FALSE(dialog_.button(1)->isEnabled());
    EXPECT_FALSE(dialog_.button(2)->isEnabled());
    EXPECT_EQ(dialog_.status(), "Checking current firmware version, please wait ...");
    EXPECT_TRUE(open_windows<QMessageBox>().empty());
}

}  // namespace
