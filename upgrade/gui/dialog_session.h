#pragma once
// One dialog run: the person's actions, the 300 ms tick and imgserv's codes
// go to the dialog's logic, all on the GUI thread; what the logic shows
// comes back through the Qt user interface. The logic decides everything,
// including when the dialog closes (QtUserInterface::close_dialog).
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AddressDialog;
class QtUserInterface;
class ReadableNotifier;

struct DialogHooks {
    // Before the dialog shows: captions, texts, the first box.
    std::function<void()> init;
    // Start (or Enter while Start is enabled) with the address text.
    std::function<void(const std::string&)> start;
    // Exit, or Escape and the close box while Exit is enabled.
    std::function<void()> exit;
    // Alt+Shift+Q, in every state.
    std::function<void()> hot_key;
    // Every 300 ms while the logic keeps the progress timer running.
    std::function<void()> tick;
    // One progress code of imgserv.
    std::function<void(int32_t)> progress_code;
};

class DialogSession : public QObject {
    Q_OBJECT
public:
    // The dialog and the interface must outlive the session.
    DialogSession(AddressDialog& dialog, QtUserInterface& ui, DialogHooks hooks);
    ~DialogSession() override;

    // Codes arrive on the descriptor that fd() gives, once it gives one
    // (>= 0): imgserv's channel opens only when a tick starts imgserv, so
    // it is looked for when the dialog opens and after every tick. read(code)
    // takes one waiting code without blocking (false when none waits). Call
    // before run().
    void watchCodes(std::function<int()> fd, std::function<bool(int32_t&)> read);
    // Runs init, then shows the dialog modally until the logic closes it.
    // The status that the logic closed it with.
    int run();

private:
    void watchCodesOnceOpen();
    void readCodes();

    AddressDialog& dialog_;
    QtUserInterface& ui_;
    DialogHooks hooks_;
    std::unique_ptr<ReadableNotifier> codes_;
    std::function<int()> codesFd_;
    std::function<bool(int32_t&)> readCode_;
};
