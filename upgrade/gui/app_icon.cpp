/*
 * Puts both picture sizes into one QIcon, so Qt can pick per use.
 */
#include "upgrade/gui/app_icon.h"

QIcon app_icon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/upgrade/icon32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/upgrade/icon16.png"), QSize(16, 16));
    return icon;
}
