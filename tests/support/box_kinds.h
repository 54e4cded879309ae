#pragma once
// What a box answers by kind, when Enter presses its first button and when it
// is closed without a button: the one table that every front end is held to.
#include "upgrade/core/ui.h"

struct BoxKindCase {
    BoxButtons buttons;
    BoxAnswer enter;   // its default button: Enter, an empty line
    BoxAnswer yes;     // its first button: --yes
    BoxAnswer closed;  // closed without a button
    const char* what;
};

// Closed: No and Cancel, so that nobody is taken to have said yes. An OK box
// has no other answer than OK, whichever way it ends. The abort question's
// Enter is No: a careless Enter must not end an upgrade; --yes is asked to
// say yes, and does.
inline constexpr BoxKindCase kBoxKinds[] = {
    {BoxButtons::Ok, BoxAnswer::Ok, BoxAnswer::Ok, BoxAnswer::Ok, "OK box"},
    {BoxButtons::YesNo, BoxAnswer::Yes, BoxAnswer::Yes, BoxAnswer::No, "Yes/No box"},
    {BoxButtons::OkCancel, BoxAnswer::Ok, BoxAnswer::Ok, BoxAnswer::Cancel, "OK/Cancel box"},
    {BoxButtons::YesNoDefaultNo, BoxAnswer::No, BoxAnswer::Yes, BoxAnswer::No,
     "Yes/No box whose Enter is No"},
    // Yes only when the person says it: Enter, an empty line and a closed
    // box are No, and --yes leaves it to the person (the console: closed).
    {BoxButtons::YesNoPersonOnly, BoxAnswer::No, BoxAnswer::No, BoxAnswer::No,
     "Yes/No box that only the person answers"},
};
