// Everything Korvane offers, in one include.
#ifndef KORVANE_KORVANE_H_
#define KORVANE_KORVANE_H_

#include "Korvane/Runtime.h"

#endif  // KORVANE_KORVANE_H_
