// Benchmarks of the tree area beside their peers.
#include <benchmark/benchmark.h>
