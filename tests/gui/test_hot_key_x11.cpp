/*
 * Checks on a running X server that Alt+Shift+Q reaches a dialog while another client has the
 * keyboard focus. OtherClient is that client: it opens a second connection, gives its own window
 * the focus and injects keys through XTEST. One function template takes both dialogs through the
 * same steps. The dialog is shown first and OtherClient created after it, so the focus has moved
 * away and the key must arrive through the dialog's grab.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <X11/keysym.h>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include "tests/gui/gui_test_support.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_dialog.h"

namespace {

// Another application on the same desktop: its own connection, its own
// window with the keyboard focus, and the keyboard through XTEST, as a
// person's key presses arrive at the server.
class OtherClient {
public:
    // A null display name makes xcb use the DISPLAY variable, the usual way for a client to find
    // its server.
    OtherClient() : c_(xcb_connect(nullptr, nullptr))
    {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        syms_ = xcb_key_symbols_alloc(c_);
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(c_, window_);
        // X gives the focus only to a viewable window, so the window is mapped first.
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        sync();
    }
    ~OtherClient()
    {
        // The symbol table was allocated for this connection, so it goes before the connection is
        // closed.
        xcb_key_symbols_free(syms_);
        xcb_disconnect(c_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool hasFocus()
    {
        // xcb allocates replies with malloc, hence std::free as the deleter. A missing reply
        // counts as not having the focus.
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> r(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr), &std::free);
        return r && r->focus == window_;
    }

    // Holds the modifiers down, presses and releases the key, lets go.
    void type(std::vector<xcb_keysym_t> modifiers, xcb_keysym_t key)
    {
        for (xcb_keysym_t m : modifiers)
            fake(XCB_KEY_PRESS, m);
        fake(XCB_KEY_PRESS, key);
        fake(XCB_KEY_RELEASE, key);
        // Modifiers are released in reverse: Alt down, Shift down, Q down, Q up, Shift up, Alt up.
        // With an empty list the key is simply tapped, as for Caps Lock.
        for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
            fake(XCB_KEY_RELEASE, *m);
        sync();
    }

    // Whether this client could take Alt+Shift+Q for itself (it lets go at once).
    bool canGrabAltShiftQ()
    {
        const xcb_keycode_t q = keycode(XK_q);
        const uint16_t mods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_1;
        // The checked request waits for the server's verdict. X refuses a grab when another client
        // already holds the same key and modifiers on that window, so an error means the key is
        // taken.
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> err(
            xcb_request_check(c_, xcb_grab_key_checked(c_, 0, screen_->root, mods, q,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        if (err)
            return false;
        xcb_ungrab_key(c_, q, screen_->root, mods);
        sync();
        return true;
    }

private:
    xcb_keycode_t keycode(xcb_keysym_t sym)
    {
        // One symbol can sit on several keycodes; the first is used, and 0 stands for none.
        std::unique_ptr<xcb_keycode_t, decltype(&std::free)> codes(
            xcb_key_symbols_get_keycode(syms_, sym), &std::free);
        return codes ? codes.get()[0] : 0;
    }
    void fake(uint8_t type, xcb_keysym_t sym)
    {
        xcb_test_fake_input(c_, type, keycode(sym), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    // Asking for a reply flushes the queued requests and waits. The server handles a connection's
    // requests in order, so all earlier ones have been processed by then.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_screen_t* screen_;
    xcb_key_symbols_t* syms_;
    xcb_window_t window_;
};

template <class Dialog>
void key_reaches_the_dialog_from_anywhere()
{
    Dialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Fatal, because without the grab nothing below could succeed once the focus has moved.
    ASSERT_TRUE(d.hotKeySystemWide());
    QSignalSpy hot(&d, &AddressDialog::abortHotKey);

    OtherClient other;
    ASSERT_TRUE(other.hasFocus());
    EXPECT_FALSE(other.canGrabAltShiftQ()) << "the dialog holds the key";

    other.type({XK_Alt_L, XK_Shift_L}, XK_q);
    EXPECT_TRUE(wait_for([&] { return hot.count() == 1; }));
    EXPECT_TRUE(other.hasFocus()) << "the key is taken without moving the focus";

    // Neither half of the combination.
    other.type({XK_Alt_L}, XK_q);
    other.type({XK_Shift_L}, XK_q);
    QTest::qWait(100);
    EXPECT_EQ(hot.count(), 1);

    // Caps Lock on does not hide it.
    other.type({}, XK_Caps_Lock);
    // X matches a grab's modifiers exactly, and Caps Lock adds its own bit to the state, so a grab
    // for Shift and Alt alone would miss this press.
    other.type({XK_Alt_L, XK_Shift_L}, XK_q);
    // A second tap switches the lock off again, so it does not stay on in the server for later
    // tests.
    other.type({}, XK_Caps_Lock);
    EXPECT_TRUE(wait_for([&] { return hot.count() == 2; }));

    // The dialog object still exists here, so it is closeDialog() and not the destructor that has
    // to release the key.
    d.closeDialog();
    EXPECT_TRUE(other.canGrabAltShiftQ()) << "Exit lets the key go";
}

TEST(SystemWideHotKey, UpgradeDialogGetsItWhileAnotherApplicationHasTheFocus)
{
    key_reaches_the_dialog_from_anywhere<UpgradeDialog>();
}

TEST(SystemWideHotKey, RestoreDialogGetsItWhileAnotherApplicationHasTheFocus)
{
    key_reaches_the_dialog_from_anywhere<RestoreDialog>();
}

}  // namespace
