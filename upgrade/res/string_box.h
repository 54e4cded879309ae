#pragma once
// Boxes asked by their string-table number.
#include "upgrade/core/ui.h"
#include "upgrade/res/string_table.h"

// The text of string id, or nullptr for an id the table does not hold.
constexpr const char* string_table_text(int id)
{
    constexpr const char* texts[] = {kText103, kText104, kText105, kText106, kText107, kText108,
                                     kText109, kText110, kText111, kText112, kText113};
    return id >= 103 && id <= 113 ? texts[id - 103] : nullptr;
}

inline BoxAnswer string_box(int id, BoxButtons buttons)
{
    const char* text = string_table_text(id);
    return ui().message_box(text ? text : "", buttons);
}
