// A tour of Korvane: each section shows one building block at work. It
// looks up no host name: every address it uses is numeric.
#include <exception>
#include <iostream>

#include "Tours.h"

int main() {
  try {
    korvane_demo::TourRuntime(std::cout);
    korvane_demo::TourCodec(std::cout);
    korvane_demo::TourLog(std::cout);
    korvane_demo::TourSubscribers(std::cout);
    korvane_demo::TourNet(std::cout);
    korvane_demo::TourTree(std::cout);
  } catch (const std::exception& e) {
    std::cerr << "demo failed: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
