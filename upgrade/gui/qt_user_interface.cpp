#include "upgrade/gui/qt_user_interface.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stop_token>

#include "common/stop.h"
#include "upgrade/gui/address_dialog.h"
#include "upgrade/gui/password_dialog.h"

namespace {
QMessageBox::StandardButton standard_button(BoxAnswer answer)
{
    switch (answer) {
    case BoxAnswer::Ok:
        return QMessageBox::Ok;
    case BoxAnswer::Yes:
        return QMessageBox::Yes;
    case BoxAnswer::No:
        return QMessageBox::No;
    case BoxAnswer::Cancel:
        return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// A box as the person has always seen it: the application name as its
// caption, plain text (a typed address is never markup), an exclamation
// mark for a notice and a question mark for a question.
QMessageBox* make_box(QWidget* parent, const std::string& text, BoxButtons buttons)
{
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(QString::fromStdString(application_name()));
    box->setTextFormat(Qt::PlainText);
    box->setText(QString::fromStdString(text));
    switch (buttons) {
    case BoxButtons::Ok:
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok);
        break;
    case BoxButtons::YesNo:
    case BoxButtons::YesNoDefaultNo:
    case BoxButtons::YesNoPersonOnly:
        box->setIcon(QMessageBox::Question);
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case BoxButtons::OkCancel:
        box->setIcon(QMessageBox::Warning);
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    }
    box->setDefaultButton(standard_button(default_box_answer(buttons)));
    // Escape and the close box press the button of the closed answer.
    box->setEscapeButton(standard_button(closed_box_answer(buttons)));
    return box;
}

// The button pressed; a box closed without one answers as closed_box_answer
// says (an OK box's Escape is its OK button).
BoxAnswer answer_of(QMessageBox* box, BoxButtons buttons)
{
    if (QAbstractButton* clicked = box->clickedButton()) {
        if (clicked == box->button(QMessageBox::Yes))
            return BoxAnswer::Yes;
        if (clicked == box->button(QMessageBox::Ok))
            return BoxAnswer::Ok;
    }
    return closed_box_answer(buttons);
}

// A box asked on the GUI thread holds its dialog, as a box owned by a
// window does, but not the boxes that workers have open at the same time.
void modal_to_dialog(QDialog* box)
{
    box->setWindowModality(box->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
}

// What a worker's question and the GUI thread share.
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;   // by the GUI thread
    bool abandoned = false;  // by the stop request
    int result = 0;
    QPointer<QDialog> window;  // GUI thread only
};
}  // namespace

QtUserInterface::QtUserInterface(QObject* parent)
    : QObject(parent), timer_([this] {
          if (tick_)
              tick_();
      })
{
}

void QtUserInterface::setTickHandler(std::function<void()> tick) { tick_ = std::move(tick); }

void QtUserInterface::setDialog(AddressDialog* dialog)
{
    dialog_ = dialog;
    closed_.store(false);
}

bool QtUserInterface::onGuiThread() const { return QThread::currentThread() == thread(); }

void QtUserInterface::onGui(std::function<void()> fn)
{
    if (onGuiThread())
        fn();
    else
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

namespace {
// On the GUI thread: the worker's window, unless the worker was stopped
// before it could be shown. Its end (answered, or gone without an answer)
// is written into pending for the waiting worker.
void show_for_worker(QObject* context, const std::shared_ptr<Pending>& pending,
                     const std::function<QDialog*()>& make,
                     const std::function<void(QDialog*, int)>& finish)
{
    {
        std::lock_guard lock(pending->m);
        if (pending->abandoned)
            return;
    }
    // Without an owner, as a box of a thread that owns no window: a box
    // that the dialog holds modally meanwhile must not block this one.
    QDialog* window = make();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::NonModal);
    pending->window = window;
    // Gone without an answer: the same as abandoned.
    QObject::connect(window, &QObject::destroyed, context, [pending] {
        {
            std::lock_guard lock(pending->m);
            if (pending->finished)
                return;
            pending->abandoned = true;
        }
        pending->cv.notify_all();
    });
    QObject::connect(window, &QDialog::finished, window, [pending, window, finish](int result) {
        {
            std::lock_guard lock(pending->m);
            if (pending->abandoned)
                return;
            finish(window, result);
            pending->result = result;
            pending->finished = true;
        }
        pending->cv.notify_all();
    });
    window->show();
}
}  // namespace

std::optional<int> QtUserInterface::askFromWorker(std::function<QDialog*()> make,
                                                  std::function<void(QDialog*, int)> finish)
{
    auto pending = std::make_shared<Pending>();
    // Registered before the window is asked for: a thread already stopped
    // never sees it.
    std::stop_callback onStop(thread_stop_token(), [this, pending] {
        {
            std::lock_guard lock(pending->m);
            pending->abandoned = true;
        }
        pending->cv.notify_all();
        QMetaObject::invokeMethod(
            this,
            [pending] {
                if (pending->window)
                    pending->window->reject();
            },
            Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this,
        [this, pending, make = std::move(make), finish = std::move(finish)] {
            show_for_worker(this, pending, make, finish);
        },
        Qt::QueuedConnection);

    std::unique_lock lock(pending->m);
    pending->cv.wait(lock, [&] { return pending->finished || pending->abandoned; });
    if (pending->abandoned)
        return std::nullopt;
    return pending->result;
}

BoxAnswer QtUserInterface::message_box(const std::string& text, BoxButtons buttons)
{
    if (onGuiThread()) {
        std::unique_ptr<QMessageBox> box(make_box(dialog_, text, buttons));
        modal_to_dialog(box.get());
        box->exec();
        return answer_of(box.get(), buttons);
    }
    BoxAnswer answer = closed_box_answer(buttons);
    const auto result = askFromWorker([text, buttons] { return make_box(nullptr, text, buttons); },
                                      [&answer, buttons](QDialog* window, int) {
                                          answer =
                                              answer_of(static_cast<QMessageBox*>(window), buttons);
                                      });
    return result ? answer : closed_box_answer(buttons);
}

bool QtUserInterface::prompt_password(std::string& password)
{
    const bool refused = refused_.exchange(false);
    if (onGuiThread()) {
        PasswordDialog prompt(dialog_);
        prompt.setRefused(refused);
        modal_to_dialog(&prompt);
        if (prompt.exec() != QDialog::Accepted)
            return false;
        prompt.takePassword(password);
        return true;
    }
    // The text goes straight into the caller's string, on the GUI thread
    // while the caller waits; an abandoned prompt never writes it.
    const auto result = askFromWorker(
        [refused] {
            auto* prompt = new PasswordDialog;
            prompt->setRefused(refused);
            return prompt;
        },
        [&password](QDialog* window, int result) {
            if (result == QDialog::Accepted)
                static_cast<PasswordDialog*>(window)->takePassword(password);
        });
    return result && *result == QDialog::Accepted;
}

void QtUserInterface::set_status(const std::string& text)
{
    onGui([this, status = QString::fromStdString(text)] {
        if (dialog_)
            dialog_->setStatus(status);
    });
}

void QtUserInterface::set_progress(int position)
{
    onGui([this, position] {
        if (dialog_)
            dialog_->setProgress(position);
    });
}

void QtUserInterface::enable_button(int id, bool enabled)
{
    onGui([this, id, enabled] {
        if (dialog_)
            dialog_->setButtonEnabled(id, enabled);
    });
}

void QtUserInterface::set_step(const StepInfo& step)
{
    if (step.number == 0)
        return;
    onGui([this, line = QString::fromStdString(step_line(step, " \u2014 "))] {
        if (dialog_)
            dialog_->setStepLine(line);
    });
}

void QtUserInterface::set_title(const std::string& text)
{
    onGui([this, title = QString::fromStdString(text)] {
        if (dialog_)
            dialog_->setWindowTitle(title);
    });
}

void QtUserInterface::set_address(const std::string& text)
{
    onGui([this, address = QString::fromStdString(text)] {
        if (dialog_)
            dialog_->setAddressText(address);
    });
}

void QtUserInterface::set_progress_timer(bool running)
{
    if (running)
        timer_.start();
    else
        timer_.stop();
}

void QtUserInterface::close_dialog(int status)
{
    closeStatus_.store(status);
    closed_.store(true);
    onGui([this] {
        if (dialog_)
            dialog_->closeDialog();
    });
}

void QtUserInterface::tell(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    // The dialog closes right after it: while it is still open (everything
    // has stopped by then) the person reads it in a box of its own.
    if (!onGuiThread() || !dialog_)
        return;
    std::unique_ptr<QMessageBox> box(make_box(dialog_, text, BoxButtons::Ok));
    box->setIcon(QMessageBox::Information);
    modal_to_dialog(box.get());
    box->exec();
}
