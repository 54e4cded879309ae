#pragma once
// What a box answers when it is closed without a button, by kind: the one
// table that every front end's way of closing a box is held to.
#include "upgrade/core/ui.h"

struct ClosedBoxCase {
    BoxButtons buttons;
    BoxAnswer closed;
    const char* what;
};

// No and Cancel: nobody is taken to have said yes. An OK box has no other
// answer than OK, whichever way it closes.
inline constexpr ClosedBoxCase kClosedBoxCases[] = {
    {BoxButtons::Ok, BoxAnswer::Ok, "OK box"},
    {BoxButtons::YesNo, BoxAnswer::No, "Yes/No box"},
    {BoxButtons::OkCancel, BoxAnswer::Cancel, "OK/Cancel box"},
};
