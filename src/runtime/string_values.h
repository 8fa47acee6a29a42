// Boxed string values as the start-value and discrete-change code needs them: made from a text
// (shared literals for the empty and one-character texts), and read back as text.
#pragma once

#include "base/runtime_data.h"

// A string value holding a copy of text (null counts as empty); null when out of memory. With an
// owner the storage belongs to that runtime record (released by deInitializeDataStruc),
// otherwise it comes from the allocation interface's text slot.
krc_string runtimeStringFromText(RuntimeData* owner, const char* text);
// The characters of a string value; "" for a null handle.
const char* runtimeStringText(krc_string value);
