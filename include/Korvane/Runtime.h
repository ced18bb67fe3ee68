// The runtime layer: text, objects, callbacks, errors, clock, trace output,
// UTF-8 encoding, sorted list and integer parsing. Every other part of
// Korvane is built on these.
#ifndef KORVANE_RUNTIME_H_
#define KORVANE_RUNTIME_H_

#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/Delegate.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/SortedList.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"
#include "Korvane/runtime/UTF8Encoding.h"

#endif  // KORVANE_RUNTIME_H_
