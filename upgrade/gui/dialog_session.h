#pragma once
// One dialog run: the person's actions, the 300 ms tick and imgserv's codes
// go to the dialog's logic, all on the GUI thread; what the logic shows
// comes back through the Qt user interface. The logic decides everything,
// including when the dialog closes (QtUserInterface::close_dialog).
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class AddressDialog;
class DialogLogic;
class QtUserInterface;
class ReadableNotifier;

class DialogSession : public QObject {
    Q_OBJECT
public:
    // The window, the interface and the logic must outlive the session. Start
    // (or Enter while Start is enabled) gives the address text to start();
    // Exit, Escape and the close box while Exit is enabled run exit();
    // Alt+Shift+Q runs hot_key() in every state.
    DialogSession(AddressDialog& dialog, QtUserInterface& ui, DialogLogic& logic);
    ~DialogSession() override;

    // Codes arrive on the descriptor that fd() gives, -1 while the channel
    // is not open yet (it opens when imgserv is started, mid-run: it is
    // looked for again after every tick); read(code) takes one waiting code
    // without blocking (false when none waits). Call before run().
    void watchCodes(std::function<int()> fd, std::function<bool(int32_t&)> read);
    // Runs init, then shows the dialog until the logic closes it.
    // The status that the logic closed it with.
    int run();

private:
    void readCodes();
    void watchOnceOpen();

    AddressDialog& dialog_;
    QtUserInterface& ui_;
    DialogLogic& logic_;
    std::unique_ptr<ReadableNotifier> codes_;
    std::function<int()> codesFd_;
    std::function<bool(int32_t&)> readCode_;
};
