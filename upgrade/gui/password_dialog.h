#pragma once
// The admin password prompt (template 129): OK closes it with the accepted
// result, Exit and the close box reject it. The typed text is handed out
// once and then wiped from the prompt; no copy of it stays here.
#include <QDialog>

#include <string>

class QLabel;
class QLineEdit;

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget* parent = nullptr);
    ~PasswordDialog() override;

    // Writes the typed text (UTF-8) into the caller's reserved string and
    // clears the box. The string grows only after its old room was wiped.
    void takePassword(std::string& out);
    // Says, below the password box, that the device refused the last one.
    void setRefused(bool refused);

private:
    QLineEdit* edit_;
    QLabel* refused_;
};
