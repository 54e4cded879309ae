#pragma once
// The one way the flow talks to the person. The Qt dialogs implement it; the
// console programs use ConsoleUi; tests script it. Every call may come from
// any thread: an implementation that owns a GUI thread marshals to it and
// makes the calling thread wait for the answer.
#include <cstddef>
#include <string>

// The dialogs' tick: the phase machines count in it.
inline constexpr int kTickMs = 300;

// YesNoDefaultNo: a Yes/No question that a careless Enter must not answer
// Yes (the abort question); --yes answers it Yes.
// YesNoPersonOnly: Yes and No where No is what Enter, an empty line and a
// closed box answer, and which --yes never answers: a question whose Yes
// must come from the person (or from its own option).
enum class BoxButtons { Ok, YesNo, OkCancel, YesNoDefaultNo, YesNoPersonOnly };
enum class BoxAnswer { Ok, Yes, No, Cancel };

// An answer as one lower-case word ("ok", "yes", "no", "cancel"), for the
// run log and --json.
const char* box_answer_name(BoxAnswer a);

// What a box answers when it is closed without a button being pressed
// (Escape, its close box, the end of the input, or a worker's box given up
// at a stop request): No or Cancel; an OK box, whose only answer is OK, OK.
// Every front end answers a closed box with this.
BoxAnswer closed_box_answer(BoxButtons buttons);
// What Enter presses and an empty line at the terminal answers: the first
// button (OK, Yes), except No where Yes must be chosen on purpose.
BoxAnswer default_box_answer(BoxButtons buttons);
// What --yes answers: always the first button (OK, Yes).
BoxAnswer first_box_answer(BoxButtons buttons);

// Where a run stands, counted for the path it takes: "Step 3 of 5: the
// device is rebooting". percent is of this step (-1: none); a time-driven
// wait has the seconds it has taken (elapsed) and the most it can take
// (most, -1 when it has no known end); -1 for a step that is no wait.
// whole: the wait always runs its full length (a fixed count of ticks), so
// most is its length, not a limit.
struct StepInfo {
    int number = 0;  // 0: no step yet
    int count = 0;   // 0: not known yet (the path is not chosen)
    std::string text;
    int percent = -1;
    int elapsed = -1;
    int most = -1;
    bool whole = false;
};
// "Step 3 of 5: the device is rebooting"; "Step 1: ..." while the count is
// not known.
std::string step_title(const StepInfo& s);
// Where the step stands: "40 %", "37 s of at most 90 s", "12 s of 82 s",
// "37 s"; empty for a step without either.
std::string step_progress(const StepInfo& s);
// The title with where the step stands, after separator (", " by default):
// "Step 4 of 5: the device is rebooting, 37 s of at most 90 s".
std::string step_line(const StepInfo& s, const char* separator = ", ");
// Whether now is worth a line of its own after shown: another step, a
// tenth more of the step, or ten seconds more of its wait. A run's lines
// stay bounded whatever the bar does.
bool step_line_due(const StepInfo& shown, const StepInfo& now);

// What a password prompt says after the device refused the last one.
inline constexpr char kPasswordRefused[] = "The device refused that password; try again.";

// Longest admin password the prompts accept.
constexpr std::size_t kAdminPasswordMax = 128;

class UserInterface {
public:
    virtual ~UserInterface() = default;
    // A message box captioned with the application name; waits for the answer.
    virtual BoxAnswer message_box(const std::string& text, BoxButtons buttons) = 0;
    // The admin password prompt. True with the typed text (at most
    // kAdminPasswordMax characters, possibly empty) on OK; false on Exit or
    // close. The caller reserves the string's room first and wipes it after
    // use (upgrade/core/secret_input.h); an implementation writes the text
    // into that room and keeps no copy.
    virtual bool prompt_password(std::string& password) = 0;
    // The device refused the password given last: the next prompt says so.
    virtual void password_refused() {}
    virtual void set_status(const std::string& text) = 0;
    virtual void set_progress(int position) = 0;
    // Button ids as the dialogs number them: 1 Start, 2 Exit.
    virtual void enable_button(int id, bool enabled) = 0;

    // The dialog parts that the flow drives besides the status line and the
    // bar; a front end without a dialog ignores them. Any thread.
    // Window caption of the open dialog.
    virtual void set_title(const std::string&) {}
    // Text of the address field.
    virtual void set_address(const std::string&) {}
    // Starts (or stops) the dialog's tick; the front end then calls the
    // dialog logic's tick() on its own thread every kTickMs.
    virtual void set_progress_timer(bool) {}
    // Closes the open dialog; the program then ends with status.
    virtual void close_dialog(int) {}
    // A box that was answered without the person (--yes), to be shown as
    // such; a front end that shows nothing ignores it. Any thread.
    virtual void note_answered_box(const std::string&, BoxAnswer) {}
    // Where the run stands, every tick. Any thread.
    virtual void set_step(const StepInfo&) {}
    // A line for the person that is no status (what an aborted run left on
    // the device and what to do), shown once and kept. Any thread.
    virtual void tell(const std::string&) {}
};

// Text on standard error; every box answers as a closed one
// (closed_box_answer), so that nobody is taken to have said yes;
// the password is read from standard input without echo on a terminal (an
// empty line is an empty password, end of input counts as Exit).
class ConsoleUi final : public UserInterface {
public:
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override;
    bool prompt_password(std::string& password) override;
    void set_status(const std::string& text) override;
    void set_progress(int position) override;
    void enable_button(int id, bool enabled) override;
    void tell(const std::string& text) override;
    void password_refused() override;
};

// The front end in force, reached through one layer that writes what the
// person is shown and answers to the run log (run_log.h), tells the
// observer, and gives the unattended answers below.
UserInterface& ui();
// Installs u (not owned); nullptr goes back to the console implementation.
void set_ui(UserInterface* u);

// Watches what the person is shown and how each question was answered
// (--json). Called on the thread that asked, after the answer.
class UiObserver {
public:
    virtual ~UiObserver() = default;
    virtual void on_status(const std::string& text) = 0;
    virtual void on_progress(int position) = 0;
    // automatic: answered by --yes, not by the person.
    virtual void on_box(const std::string& text, BoxButtons buttons, BoxAnswer answer,
                        bool automatic) = 0;
    // Whether a password was given; never the password.
    virtual void on_password(bool given) = 0;
    // A box (or, with password set, the password prompt) is about to wait
    // for the person; on_box or on_password follows with its answer. A
    // program that drives the run answers it on standard input.
    virtual void on_ask(const std::string&, BoxButtons, bool /*password*/) {}
    // The version check has read the device's and the package's versions.
    virtual void on_versions(const std::string& /*device*/, const std::string& /*package*/) {}
    // A step began, or moved as far as step_line_due asks for.
    virtual void on_step(const StepInfo&) {}
};
// Installs o (not owned); nullptr for none. Before the front end starts.
void set_ui_observer(UiObserver* o);
// Tells the observer (if any) the versions of the run. Any thread.
void observe_versions(const std::string& device, const std::string& package);

// --yes: every box is answered with its first button (OK, Yes,
// first_box_answer) without asking; the front end is only told
// (UserInterface::note_answered_box).
void set_boxes_answered(bool on);
bool boxes_answered();
// --password-file: the password that the first prompt gives without asking
// (moved in, wiped after use); a later prompt means the device refused it
// and answers Exit, so that a wrong file cannot loop.
void set_given_password(std::string& secret, const std::string& source = {});
// The source named with the given password once a later prompt has found it
// refused (and answered Exit); empty otherwise.
std::string refused_password_source();
// Back to prompting the person (tests).
void forget_given_password();

// The application name that captions every box.
std::string application_name();
void set_application_name(const std::string& name);
