// StatusSink: anything that can show one status line (the main window). Discovery and the
// gateway client report their progress through it; a sink is always optional.
#pragma once

#include "COMMON/BM_TEXT/saying.h"
#include "COMMON/BM_UTIL/bmstring.h"

class StatusSink {
public:
    virtual ~StatusSink() = default;

    // Shows `text` as one status line. The base discards it.
    virtual void ShowStatus(BmString text) { (void)text; }
    // Shows a line of the catalogue; a sink that echoes it keeps its entry's priority. The base
    // shows its text.
    virtual void Say(const Said& said) { ShowStatus(BmString(said.text.c_str())); }

    // Whether the sink takes lines; every sink in the program answers true.
    virtual bool IsAccepting() { return true; }
};
