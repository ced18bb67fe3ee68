// Benchmarks of the log area beside their peers.
#include <benchmark/benchmark.h>
