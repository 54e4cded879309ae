#pragma once
// The window shared by the upgrade and the restore dialog: an address box,
// Start and Exit, a status line and a progress bar, laid out in dialog units.
// It only shows: Start, Exit and the abort hot key are signals, and the flow
// decides what they do and what the dialog shows next.
#include <QDialog>
#include <QString>

class AbortHotKey;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// What differs between the two dialog templates.
struct AddressDialogTemplate {
    const char* caption;
    int addressId;
    int progressId;
    int statusId;
    bool addressReadOnly;
};

class AddressDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kAddressMaxLength = 128;

    QString addressText() const;
    void setAddressText(const QString& text);
    QPushButton* button(int id) const;
    QString status() const;
    int progress() const;
    // The line below the bar that tells the step ("Step 4 of 5: ...").
    QString stepLine() const;
    // True while the abort hot key is grabbed for the whole desktop (X11),
    // false when it works only while this application has the focus.
    bool hotKeySystemWide() const;

public slots:
    // Plain text only: an address or a file name in it is never markup.
    void setStatus(const QString& text);
    // Range 0 to 100; a larger position shows a full bar.
    void setProgress(int position);
    void setStepLine(const QString& text);
    // Button ids of the templates: 1 Start, 2 Exit. Once Start is disabled
    // the run has begun: the address is no longer selected, and Exit, when
    // enabled, is the default and focused button (Enter leaves).
    void setButtonEnabled(int id, bool enabled);
    // The end of Exit: releases the hot key and closes with the cancel result.
    void closeDialog();

signals:
    // Start, or Enter while Start is enabled.
    void startClicked();
    // Exit, or Escape and the close box while Exit is enabled.
    void exitClicked();
    // Alt+Shift+Q, in every state.
    void abortHotKey();

protected:
    explicit AddressDialog(const AddressDialogTemplate& layout, QWidget* parent = nullptr);
    void reject() override;

private:
    QPushButton* start_;
    QLineEdit* address_;
    QProgressBar* progress_;
    QLabel* status_;
    QLabel* step_;
    QPushButton* exit_;
    AbortHotKey* hotKey_;
};
