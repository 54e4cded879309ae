#pragma once
// What a front end drives: the logic of one dialog, without any widget. A
// front end shows what the logic tells it through ui(), forwards the
// person's actions, its 300 ms tick and imgserv's progress codes here, all on
// one thread (its user-interface thread), and shows the window that kind()
// names. A new dialog is one logic class and one window per front end.
#include <cstdint>
#include <string>

// Which window shows the dialog. Switched on without a default, so that a new
// dialog is a compile error wherever a window must be chosen.
enum class DialogKind { Upgrade, Restore };

class DialogLogic {
public:
    virtual ~DialogLogic() = default;

    virtual DialogKind kind() const = 0;
    // Dialog initialisation, before the window shows: texts, the first box.
    virtual void init() = 0;
    // Start (OK, Enter) with the address the person typed.
    virtual void start(const std::string& address) = 0;
    // Exit: stops the work, tidies up and closes the dialog.
    virtual void exit() = 0;
    // The abort hot key (Alt+Shift+Q, Ctrl-C): asks, and on Yes runs Exit.
    virtual void hot_key() = 0;
    // Every 300 ms while the progress timer runs.
    virtual void tick() = 0;
    // A progress code of imgserv; a dialog that starts no imgserv ignores it.
    virtual void progress_code(int32_t) {}

    // The device address the dialog shows once init() has run.
    virtual const std::string& address() const = 0;
    virtual bool started() const = 0;
    virtual bool exit_enabled() const = 0;
    // The status the program ends with when the dialog closes now.
    virtual int run_status() const = 0;
};
