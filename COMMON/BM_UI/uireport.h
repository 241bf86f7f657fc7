// The layer's lines on standard error (uistate.cpp). Internal to COMMON/BM_UI.
#pragma once

#include <string>

#include "COMMON/BM_TEXT/saying.h"

// Prints one line of the catalogue ("MENU: ...", "TRAY: ...", "UI: ...") to standard error at its
// entry's priority under the journal, after what stdio still holds, so that a test outside the
// process can follow.
void UiReport(const Said& said);
