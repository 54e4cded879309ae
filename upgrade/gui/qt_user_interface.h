#pragma once
// The flow's user interface on Qt. Boxes are captioned with the application
// name and the password prompt is PasswordDialog; status, progress and
// buttons go to the open dialog.
//
// Every call may come from any thread. On the GUI thread a box holds the
// open dialog (window-modal) and runs its own loop, so timers go on. From
// another thread it is shown on the GUI thread without an owner and without
// blocking anything (the dialog stays usable) while the asking thread waits
// for the answer. When the asking thread is asked to stop (Exit stops
// the worker), its box closes and the call returns at once as abandoned: a
// box answers as a closed one (closed_box_answer) and the prompt Exit, and
// the thread's stop_requested() is true, which is how the flow tells an
// abandoned box from a person's answer.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "upgrade/core/ui.h"
#include "upgrade/gui/progress_timer.h"

class AddressDialog;
class QDialog;
class QWidget;

class QtUserInterface final : public QObject, public UserInterface {
    Q_OBJECT
public:
    // Constructed on the GUI thread, after the application object; it must
    // outlive every thread that may still ask it something.
    explicit QtUserInterface(QObject* parent = nullptr);

    // The dialog that shows status, progress and buttons and owns the boxes
    // asked on the GUI thread; nullptr when none is open. GUI thread.
    void setDialog(AddressDialog* dialog);

    // What runs on every tick of the progress timer (the dialog logic's
    // tick). GUI thread.
    void setTickHandler(std::function<void()> tick);
    // Whether close_dialog() closed the dialog given to setDialog(), and
    // the status it was given.
    bool dialogClosed() const { return closed_.load(); }
    int closeStatus() const { return closeStatus_.load(); }

    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override;
    bool prompt_password(std::string& password) override;
    void set_status(const std::string& text) override;
    void set_progress(int position) override;
    void enable_button(int id, bool enabled) override;
    // The open dialog's caption and address text.
    void set_title(const std::string& text) override;
    void set_address(const std::string& text) override;
    // Starts or stops the 300 ms progress timer; any thread.
    void set_progress_timer(bool running) override;
    // Closes the open dialog (after Exit has done its work); the run ends
    // with status.
    void close_dialog(int status) override;
    void password_refused() override { refused_ = true; }
    // The dialog's step line.
    void set_step(const StepInfo& step) override;
    // On standard error, and on the GUI thread in a box over the open
    // dialog, which closes right after it.
    void tell(const std::string& text) override;

private:
    bool onGuiThread() const;
    // Shows the window that make() builds, on the GUI thread, and waits in
    // this (other) thread until it is finished; finish(window, result) then
    // runs on the GUI thread. Nothing when the thread's stop request closed
    // it first.
    std::optional<int> askFromWorker(std::function<QDialog*()> make,
                                     std::function<void(QDialog*, int)> finish);
    // Runs fn on the GUI thread: at once when called there, else queued.
    void onGui(std::function<void()> fn);

    QPointer<AddressDialog> dialog_;  // GUI thread
    std::function<void()> tick_;      // GUI thread
    ProgressTimer timer_;
    std::atomic<bool> refused_{false};  // the next password prompt says so
    std::atomic<bool> closed_{false};
    std::atomic<int> closeStatus_{0};
};
