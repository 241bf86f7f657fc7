// One control request of another process (the text after a datagram's "QUI1 " prefix).
// Internal to COMMON/BM_UI.
#pragma once

#include <string>

#include "COMMON/BM_UI/uirecords.h"

// Carries out the request for the window; false when it is malformed (nothing done then).
bool HandleControlRequest(BmWindow& window, const std::string& request);
