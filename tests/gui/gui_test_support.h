#pragma once
// Helpers of the widget tests: finding the windows that are open and
// answering them as a person would.
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "upgrade/gui/qt_user_interface.h"

// Visible top-level windows of type T.
template <class T>
std::vector<T*> open_windows()
{
    std::vector<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            out.push_back(t);
    return out;
}

// Runs the event loop until pred holds; false after ms milliseconds.
inline bool wait_for(const std::function<bool()>& pred, int ms = 5000)
{
    return QTest::qWaitFor(pred, ms);
}

// Waits for the one open box of that kind and returns it (nullptr on time-out).
template <class T = QMessageBox>
T* wait_for_window(int ms = 5000)
{
    T* found = nullptr;
    wait_for(
        [&] {
            auto open = open_windows<T>();
            found = open.size() == 1 ? open.front() : nullptr;
            return found != nullptr;
        },
        ms);
    return found;
}

// While the GUI thread sits in a box's own loop (a modal box asked on the GUI
// thread), act(box) runs from that loop as soon as the box is open.
class WhenBoxOpens : public QObject {
public:
    explicit WhenBoxOpens(std::function<void(QMessageBox*)> act) : act_(std::move(act))
    {
        startTimer(10);
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        auto open = open_windows<QMessageBox>();
        if (open.empty() || done_)
            return;
        done_ = true;
        act_(open.front());
    }

private:
    std::function<void(QMessageBox*)> act_;
    bool done_ = false;
};

inline void click(QMessageBox* box, QMessageBox::StandardButton which)
{
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// A click that comes in through the window system, as a person's does: a
// window that a modal one blocks does not get it.
inline void click_through_window(QAbstractButton* button)
{
    QWidget* top = button->window();
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(top, button->rect().center()));
}

inline void click_through_window(QMessageBox* box, QMessageBox::StandardButton which)
{
    click_through_window(box->button(which));
}

// A dialog that is up and that no modal window holds: it takes the person's
// input.
inline bool takes_input(QWidget* dialog)
{
    return dialog && dialog->isVisible() && QApplication::activeModalWidget() == nullptr;
}

// The person's side, step by step from the dialog's own loop: each step
// acts once its condition holds. After limit_ms the run is cut short: the
// boxes are closed and so is the dialog, with status -1.
class Person : public QObject {
public:
    using Step = std::pair<std::function<bool()>, std::function<void()>>;
    Person(QtUserInterface& ui, std::vector<Step> steps, qint64 limit_ms = 10000)
        : ui_(ui), steps_(std::move(steps)), limit_(limit_ms)
    {
        clock_.start();
        startTimer(10);
    }
    bool finished() const { return next_ == steps_.size(); }
    size_t stepsTaken() const { return next_; }

protected:
    void timerEvent(QTimerEvent*) override
    {
        if (next_ < steps_.size() && steps_[next_].first()) {
            // From the event queue: an action that opens a box must not hold
            // this timer, which answers that box.
            QMetaObject::invokeMethod(this, steps_[next_++].second, Qt::QueuedConnection);
        } else if (clock_.hasExpired(limit_) && !ui_.dialogClosed()) {
            for (QMessageBox* box : open_windows<QMessageBox>())
                box->reject();
            ui_.close_dialog(-1);
        }
    }

private:
    QtUserInterface& ui_;
    std::vector<Step> steps_;
    qint64 limit_;
    size_t next_ = 0;
    QElapsedTimer clock_;
};

// The box whose text is text, or begins with it and goes on in a paragraph
// of its own (the "will begin" boxes list the images after the text).
inline QMessageBox* box_saying(const QString& text)
{
    for (QMessageBox* b : open_windows<QMessageBox>())
        if (b->text() == text || b->text().startsWith(text + "\n\n"))
            return b;
    return nullptr;
}

inline std::function<bool()> box_open(const QString& text)
{
    return [text] { return box_saying(text) != nullptr; };
}

inline std::function<void()> answer(const QString& text, QMessageBox::StandardButton which)
{
    return [text, which] { click(box_saying(text), which); };
}
