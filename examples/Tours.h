// The sections of the example program, one per building block.
#ifndef KORVANE_EXAMPLES_TOURS_H_
#define KORVANE_EXAMPLES_TOURS_H_

#include <ostream>

namespace korvane_demo {

void TourRuntime(std::ostream& out);
void TourCodec(std::ostream& out);
void TourLog(std::ostream& out);
void TourSubscribers(std::ostream& out);
void TourNet(std::ostream& out);
void TourTree(std::ostream& out);

}  // namespace korvane_demo

#endif  // KORVANE_EXAMPLES_TOURS_H_
