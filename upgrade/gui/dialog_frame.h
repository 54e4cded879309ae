#pragma once
// The frame of every dialog of the program: a caption with the system menu
// and the close box, no minimise or maximise box, no help button.
#include <Qt>

inline constexpr Qt::WindowFlags kDialogFrame = Qt::Dialog | Qt::CustomizeWindowHint |
                                               Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                               Qt::WindowCloseButtonHint;
