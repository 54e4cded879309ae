/*
 * Passes a socket notifier's activations to the stored callback; the notifier is a child object,
 * deleted with its parent.
 */
#include "upgrade/gui/readable_notifier.h"

#include <QSocketNotifier>

ReadableNotifier::ReadableNotifier(int fd, std::function<void()> on_readable, QObject* parent)
    : QObject(parent), notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)),
      onReadable_(std::move(on_readable))
{
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable_(); });
}
