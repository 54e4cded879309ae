/*
 * Lays out the prompt in dialog units and hands the typed text over. OK and Exit only set the
 * dialog's result; the text stays in the box until takePassword moves it to the caller's string,
 * so it has to be fetched before the dialog is destroyed. The refusal line is laid out from the
 * start and setRefused only toggles it, so asking again moves nothing.
 */
#include "upgrade/gui/password_dialog.h"

#include <QByteArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"
#include "upgrade/gui/app_icon.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/dialog_frame.h"
#include "upgrade/gui/dialog_units.h"

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent, kDialogFrame)
{
    setWindowTitle(QStringLiteral("Enter Admin Password"));
    setWindowIcon(app_icon());
    const DialogUnits du(font());
    setFixedSize(du.size(196, 85));

    // Created in the template's order, which is also the tab order.
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(control_name(kIdStart));
    ok->setDefault(true);
    ok->setGeometry(du.rect(41, 64, 48, 14));

    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    exit->setObjectName(control_name(kIdExit));
    exit->setGeometry(du.rect(107, 64, 48, 14));

    auto* help = new QLabel(
        QStringLiteral("Please type your Admin password and click 'OK' button, or click 'Exit' "
                       "button to exit this program."),
        this);
    help->setObjectName(QStringLiteral("instructionLabel"));
    help->setTextFormat(Qt::PlainText);
    help->setWordWrap(true);
    help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    help->setGeometry(du.rect(9, 9, 169, 19));

    auto* label = new QLabel(QStringLiteral("Password"), this);
    label->setObjectName(QStringLiteral("passwordLabel"));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(du.rect(42, 39, 33, 8));

    edit_ = new QLineEdit(this);
    edit_->setObjectName(control_name(kIdPassword));
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(static_cast<int>(kAdminPasswordMax));
    edit_->setGeometry(du.rect(87, 37, 66, 14));

    // Not part of the template: shown only when asked again.
    refused_ = new QLabel(QString::fromLatin1(kPasswordRefused), this);
    refused_->setObjectName(QStringLiteral("refusedLabel"));
    refused_->setTextFormat(Qt::PlainText);
    refused_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Units 53 to 61 fit between the password box, which ends at 51, and the buttons, which start
    // at 64.
    refused_->setGeometry(du.rect(9, 53, 178, 8));
    refused_->hide();

    setTabOrder(ok, exit);
    setTabOrder(exit, edit_);
    // The person comes here to type: the caret waits in the password box.
    edit_->setFocus();

    connect(ok, &QPushButton::clicked, this, &PasswordDialog::accept);
    connect(exit, &QPushButton::clicked, this, &PasswordDialog::reject);
}

PasswordDialog::~PasswordDialog() { edit_->clear(); }

void PasswordDialog::setRefused(bool refused) { refused_->setVisible(refused); }

void PasswordDialog::takePassword(std::string& out)
{
    QByteArray typed = edit_->text().toUtf8();
    edit_->clear();
    // The box limits UTF-16 units while this counts UTF-8 bytes: "é" is one there and two here, so
    // the text can outgrow a string reserved for kAdminPasswordMax. Growing frees the old block
    // with its content still in it, hence the wipe first.
    if (static_cast<std::size_t>(typed.size()) > out.capacity())
        wipe_secret(out);  // before the string moves to a larger block
    out.assign(typed.constData(), static_cast<std::size_t>(typed.size()));
    // The fill keeps the length, so it covers the whole UTF-8 copy before its buffer is freed.
    typed.fill('\0');
}
