#pragma once
// A message box asked by its string-table number.
#include "upgrade/core/ui.h"
#include "upgrade/res/string_table.h"

inline BoxAnswer string_box(int id, BoxButtons buttons)
{
    const char* text = string_table_text(id);
    return ui().message_box(text ? text : "", buttons);
}
