#include "upgrade/gui/abort_hot_key.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include <X11/keysym.h>

#include "upgrade/gui/xcb_key_grab.h"

AbortHotKey::AbortHotKey(QWidget* window) : QObject(window)
{
    // Not emitted from inside the event filter: the handler's box must not
    // run its loop in the middle of the platform's event dispatch.
    grab_ = XcbKeyGrab::grab(XK_q, [this] {
        QMetaObject::invokeMethod(this, &AbortHotKey::activated, Qt::QueuedConnection);
    });
    if (!grab_) {
        shortcut_ =
            new QShortcut(QKeySequence(Qt::AltModifier | Qt::ShiftModifier | Qt::Key_Q), window);
        shortcut_->setContext(Qt::ApplicationShortcut);
        connect(shortcut_, &QShortcut::activated, this, &AbortHotKey::activated);
    }
}

AbortHotKey::~AbortHotKey() { delete shortcut_; }
