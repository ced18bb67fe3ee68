// Benchmarks of the codec area beside their peers.
#include <benchmark/benchmark.h>
