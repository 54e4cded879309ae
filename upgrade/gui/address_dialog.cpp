#include "upgrade/gui/address_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

#include "common/default_address.h"
#include "upgrade/gui/abort_hot_key.h"
#include "upgrade/gui/app_icon.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/dialog_frame.h"
#include "upgrade/gui/dialog_units.h"

namespace {
// Both templates place their controls alike (dialog units).
constexpr int kWidth = 258, kHeight = 127;
constexpr int kStartRect[] = {59, 55, 50, 14};
constexpr int kLabelRect[] = {32, 26, 50, 12};
constexpr int kAddressRect[] = {105, 23, 122, 14};
constexpr int kProgressRect[] = {26, 93, 207, 14};
// The status line reaches to the dialog's right margin (7 units) instead
// of ending at 204 units: two of the flow's texts are wider than that in
// common fonts and would be cut.
constexpr int kStatusRect[] = {26, 79, kWidth - 26 - 7, 8};
constexpr int kExitRect[] = {148, 55, 50, 14};
// The step line, this program's one addition to the templates: below the
// bar, as wide as the status line.
constexpr int kStepRect[] = {26, 110, kWidth - 26 - 7, 8};

void place(QWidget* w, const DialogUnits& du, const int (&r)[4])
{
    w->setGeometry(du.rect(r[0], r[1], r[2], r[3]));
}
}  // namespace

AddressDialog::AddressDialog(const AddressDialogTemplate& layout, QWidget* parent)
    : QDialog(parent, kDialogFrame)
{
    setWindowTitle(QString::fromLatin1(layout.caption));
    setWindowIcon(app_icon());
    const DialogUnits du(font());
    setFixedSize(du.size(kWidth, kHeight));

    // Created in the templates' order, which is also their tab order.
    start_ = new QPushButton(QStringLiteral("Start"), this);
    start_->setObjectName(control_name(kIdStart));
    start_->setDefault(true);
    place(start_, du, kStartRect);

    auto* label = new QLabel(QStringLiteral("IP address:"), this);
    label->setObjectName(QStringLiteral("ipAddressLabel"));
    // Static texts of a template hang from their top edge.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(label, du, kLabelRect);

    address_ = new QLineEdit(QString::fromLatin1(kDefaultDeviceAddress), this);
    address_->setObjectName(control_name(layout.addressId));
    address_->setMaxLength(kAddressMaxLength);
    address_->setReadOnly(layout.addressReadOnly);
    place(address_, du, kAddressRect);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(control_name(layout.progressId));
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    place(progress_, du, kProgressRect);

    status_ = new QLabel(this);
    status_->setObjectName(control_name(layout.statusId));
    status_->setTextFormat(Qt::PlainText);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(status_, du, kStatusRect);

    step_ = new QLabel(this);
    step_->setObjectName(QStringLiteral("stepLine"));
    step_->setTextFormat(Qt::PlainText);
    step_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(step_, du, kStepRect);

    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    exit_->setObjectName(control_name(kIdExit));
    place(exit_, du, kExitRect);

    setTabOrder(start_, address_);
    setTabOrder(address_, exit_);
    start_->setFocus();

    connect(start_, &QPushButton::clicked, this, &AddressDialog::startClicked);
    connect(exit_, &QPushButton::clicked, this, &AddressDialog::exitClicked);

    hotKey_ = new AbortHotKey(this);
    connect(hotKey_, &AbortHotKey::activated, this, &AddressDialog::abortHotKey);
}

QString AddressDialog::addressText() const { return address_->text(); }

void AddressDialog::setAddressText(const QString& text) { address_->setText(text); }

QPushButton* AddressDialog::button(int id) const
{
    return id == kIdStart ? start_ : id == kIdExit ? exit_ : nullptr;
}

QString AddressDialog::status() const { return status_->text(); }

int AddressDialog::progress() const { return progress_->value(); }

QString AddressDialog::stepLine() const { return step_->text(); }

bool AddressDialog::hotKeySystemWide() const { return hotKey_ && hotKey_->systemWide(); }

void AddressDialog::setStatus(const QString& text) { status_->setText(text); }

void AddressDialog::setProgress(int position) { progress_->setValue(std::clamp(position, 0, 100)); }

void AddressDialog::setStepLine(const QString& text) { step_->setText(text); }

void AddressDialog::setButtonEnabled(int id, bool enabled)
{
    QPushButton* b = button(id);
    if (!b)
        return;
    b->setEnabled(enabled);
    if (start_->isEnabled())
        return;
    // The run has begun: the focus that left Start selected the address.
    address_->deselect();
    if (address_->hasFocus())
        setFocus();
    if (exit_->isEnabled()) {
        start_->setDefault(false);
        exit_->setDefault(true);
        exit_->setFocus();
    }
}

void AddressDialog::closeDialog()
{
    delete hotKey_;
    hotKey_ = nullptr;
    done(QDialog::Rejected);
}

// Escape and the close box are the cancel command: they act as Exit, but not
// while Exit is disabled (an upgrade in flight is left only by the hot key).
void AddressDialog::reject()
{
    if (exit_->isEnabled())
        emit exitClicked();
    else
        QApplication::beep();
}
