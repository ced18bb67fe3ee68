// Benchmarks of the net area beside their peers.
#include <benchmark/benchmark.h>
