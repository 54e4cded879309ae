#pragma once
// The abort hot key Alt+Shift+Q. On X11 it is held for the whole desktop, so
// it works while another application has the focus; elsewhere it is a
// shortcut of this application.
#include <QObject>
#include <QPointer>

#include <memory>

class QShortcut;
class QWidget;
class XcbKeyGrab;

class AbortHotKey : public QObject {
    Q_OBJECT
public:
    // window: the owner of the fallback shortcut. The key is released when
    // this object is destroyed.
    explicit AbortHotKey(QWidget* window);
    ~AbortHotKey() override;
    bool systemWide() const { return grab_ != nullptr; }

signals:
    // Queued: whoever reacts may open a box.
    void activated();

private:
    std::unique_ptr<XcbKeyGrab> grab_;
    QPointer<QShortcut> shortcut_;  // child of the window, when not system-wide
};
