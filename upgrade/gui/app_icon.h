#pragma once
// The program's icon (a 32x32 and a 16x16 picture), from the Qt resources.
#include <QIcon>

QIcon app_icon();
