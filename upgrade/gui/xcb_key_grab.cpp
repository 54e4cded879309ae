/*
 * Grabs one key together with Shift and Alt on each X11 root window and turns its presses into a
 * callback. grab() translates the keysym to keycodes, finds the server's Alt bit, requests each
 * combination and then installs the object as Qt's native event filter. The filter compares key
 * events with the held list, and the same list lets the destructor undo the grabs.
 */
#include "upgrade/gui/xcb_key_grab.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/keysym.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

struct KeySymbols {
    explicit KeySymbols(xcb_connection_t* c) : syms(xcb_key_symbols_alloc(c)) {}
    ~KeySymbols() { xcb_key_symbols_free(syms); }
    // The destructor frees syms, so a copy would free it twice.
    KeySymbols(const KeySymbols&) = delete;
    KeySymbols& operator=(const KeySymbols&) = delete;
    std::vector<uint8_t> keycodes(xcb_keysym_t sym) const
    {
        std::vector<uint8_t> out;
        XcbReply<xcb_keycode_t> codes(syms ? xcb_key_symbols_get_keycode(syms, sym) : nullptr);
        // The array ends with XCB_NO_SYMBOL; a null array gives an empty result.
        for (const xcb_keycode_t* k = codes.get(); k && *k != XCB_NO_SYMBOL; ++k)
            out.push_back(*k);
        return out;
    }
    xcb_key_symbols_t* syms;
};

// The modifier bit that Alt sets on this server (Mod1 on nearly every one).
uint16_t alt_mask(xcb_connection_t* c, const KeySymbols& syms)
{
    std::vector<uint8_t> alts = syms.keycodes(XK_Alt_L);
    for (uint8_t k : syms.keycodes(XK_Alt_R))
        alts.push_back(k);
    XcbReply<xcb_get_modifier_mapping_reply_t> map(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (!map)
        return XCB_MOD_MASK_1;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
    const int per = map->keycodes_per_modifier;
    // The reply holds eight rows of per keycodes: Shift, Lock, Control, then Mod1 to Mod5. With
    // per = 4, Alt's keycode at index 13 lies in row 3, giving 1 << 3, which is XCB_MOD_MASK_1. A
    // keycode of 0 marks an unused place.
    for (int mod = 3; mod < 8; ++mod)  // Mod1 to Mod5
        for (int i = 0; i < per; ++i)
            for (uint8_t a : alts)
                if (codes[mod * per + i] == a && a != 0)
                    return static_cast<uint16_t>(1u << mod);
    return XCB_MOD_MASK_1;
}
}  // namespace

XcbKeyGrab::XcbKeyGrab(xcb_connection_t* connection, std::function<void()> on_press)
    : connection_(connection), onPress_(std::move(on_press))
{
}

std::unique_ptr<XcbKeyGrab> XcbKeyGrab::grab(uint32_t keysym, std::function<void()> on_press)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return nullptr;
    const KeySymbols syms(c);
    const std::vector<uint8_t> keycodes = syms.keycodes(keysym);
    if (keycodes.empty())
        return nullptr;

    std::unique_ptr<XcbKeyGrab> g(new XcbKeyGrab(c, std::move(on_press)));
    g->required_ = static_cast<uint16_t>(XCB_MOD_MASK_SHIFT | alt_mask(c, syms));
    // Caps Lock and Num Lock must not hide the key.
    const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                               XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        for (uint8_t keycode : keycodes) {
            for (uint16_t extra : extras) {
                // An extra bit that is already required would only repeat a combination: with Alt
                // on Mod2, the Mod2 extras add nothing.
                if (extra & g->required_)
                    continue;
                const Held h{it.data->root, keycode, static_cast<uint16_t>(g->required_ | extra)};
                // Reported to the root (owner_events off), never to a window of ours.
                XcbReply<xcb_generic_error_t> err(xcb_request_check(
                    c, xcb_grab_key_checked(c, 0, h.root, h.modifiers, h.keycode,
                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
                if (err)
                    return nullptr;  // the destructor releases the grabs made so far
                g->held_.push_back(h);
            }
        }
    }
    qGuiApp->installNativeEventFilter(g.get());
    return g;
}

XcbKeyGrab::~XcbKeyGrab() { release(); }

void XcbKeyGrab::release()
{
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    for (const Held& h : held_)
        xcb_ungrab_key(connection_, h.keycode, h.root, h.modifiers);
    held_.clear();
    // xcb buffers requests, so without the flush the ungrabs could stay unsent.
    xcb_flush(connection_);
}

bool XcbKeyGrab::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client through SendEvent; the mask leaves the
    // plain type.
    const uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    for (const Held& h : held_) {
        // Only the required bits are compared, so a lock modifier in state does not prevent the
        // match.
        if (key->event == h.root && key->detail == h.keycode &&
            (key->state & required_) == required_) {
            if (type == XCB_KEY_PRESS)
                onPress_();
            // The release is swallowed as well, without a callback, so Qt handles neither half of
            // the keystroke.
            return true;
        }
    }
    return false;
}
