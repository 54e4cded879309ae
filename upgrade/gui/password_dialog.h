#pragma once
// The admin password prompt (template 129): OK closes it with the accepted
// result and keeps the typed text; Exit and the close box reject it.
#include <QDialog>
#include <QString>

class QLineEdit;

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPasswordMaxLength = 128;

    explicit PasswordDialog(QWidget* parent = nullptr);
    // The text typed when OK closed the prompt; empty otherwise.
    QString password() const { return password_; }

public slots:
    void accept() override;

private:
    QLineEdit* edit_;
    QString password_;
};
