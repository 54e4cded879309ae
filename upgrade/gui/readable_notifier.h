#pragma once
// Calls on_readable on the GUI thread whenever fd has data waiting (the
// imgserv progress channel), without polling. The descriptor stays the
// caller's; on_readable must read what waits, or it is called again.
#include <QObject>

#include <functional>

class QSocketNotifier;

class ReadableNotifier : public QObject {
    Q_OBJECT
public:
    ReadableNotifier(int fd, std::function<void()> on_readable, QObject* parent = nullptr);

private:
    QSocketNotifier* notifier_;
    std::function<void()> onReadable_;
};
