# The spin engine: one base spin image, and whole simulation runs.
mosvek_benchmark(engine_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cc
  DEPS mosvek_sim mosvek_referee)
