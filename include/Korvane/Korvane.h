// Everything Korvane offers, in one include.
#ifndef KORVANE_KORVANE_H_
#define KORVANE_KORVANE_H_

#include "Korvane/Codec.h"
#include "Korvane/DeadlineHostLookup.h"
#include "Korvane/IpAddress.h"
#include "Korvane/Log.h"
#include "Korvane/LogRecord.h"
#include "Korvane/Runtime.h"
#include "Korvane/ServerAddress.h"
#include "Korvane/SortedTreeNode.h"
#include "Korvane/SubscriberWrappers.h"
#include "Korvane/Subscribers.h"
#include "Korvane/Version.h"

#endif  // KORVANE_KORVANE_H_
