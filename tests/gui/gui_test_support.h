#pragma once
// Helpers of the widget tests: finding the windows that are open and
// answering them as a person would.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <functional>
#include <vector>

// Visible top-level windows of type T.
template <class T> std::vector<T*> open_windows()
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
template <class T = QMessageBox> T* wait_for_window(int ms = 5000)
{
    T* found = nullptr;
    wait_for([&] {
        auto open = open_windows<T>();
        found = open.size() == 1 ? open.front() : nullptr;
        return found != nullptr;
    }, ms);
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
inline void click_through_window(QMessageBox* box, QMessageBox::StandardButton which)
{
    QAbstractButton* button = box->button(which);
    QTest::mouseClick(box->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(box, button->rect().center()));
}
