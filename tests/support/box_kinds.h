#pragma once
// What a box answers by kind, when Enter presses its first button and when it
// is closed without a button: the one table that every front end is held to.
#include "upgrade/core/ui.h"

struct BoxKindCase {
    BoxButtons buttons;
    BoxAnswer enter;   // its first button: Enter, an empty line, --yes
    BoxAnswer closed;  // closed without a button
    const char* what;
};

// Closed: No and Cancel, so that nobody is taken to have said yes. An OK box
// has no other answer than OK, whichever way it ends.
inline constexpr BoxKindCase kBoxKinds[] = {
    {BoxButtons::Ok, BoxAnswer::Ok, BoxAnswer::Ok, "OK box"},
    {BoxButtons::YesNo, BoxAnswer::Yes, BoxAnswer::No, "Yes/No box"},
    {BoxButtons::OkCancel, BoxAnswer::Ok, BoxAnswer::Cancel, "OK/Cancel box"},
    // Yes only when the person says it: Enter, an empty line and a closed
    // box are No, and --yes leaves it to the person (the console: closed).
    {BoxButtons::YesNoDefaultNo, BoxAnswer::No, BoxAnswer::No, "Yes/No box, No by default"},
};
