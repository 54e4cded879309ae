#pragma once
// A key held for the whole X11 desktop: a passive grab of Alt+Shift+key on
// every root window of Qt's own X11 connection, whatever window has the
// focus. Press events reach on_press on the GUI thread.
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct xcb_connection_t;

class XcbKeyGrab final : public QAbstractNativeEventFilter {
public:
    // Nothing when the application has no X11 connection (another platform,
    // offscreen) or another client already holds the key.
    static std::unique_ptr<XcbKeyGrab> grab(uint32_t keysym, std::function<void()> on_press);
    ~XcbKeyGrab() override;
    XcbKeyGrab(const XcbKeyGrab&) = delete;
    XcbKeyGrab& operator=(const XcbKeyGrab&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Held {
        uint32_t root;
        uint8_t keycode;
        uint16_t modifiers;
    };
    XcbKeyGrab(xcb_connection_t* connection, std::function<void()> on_press);
    void release();

    xcb_connection_t* connection_;
    std::function<void()> onPress_;
    std::vector<Held> held_;
    uint16_t required_ = 0;
};
