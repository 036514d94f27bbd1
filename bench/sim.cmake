# The simulator on the engine core against the floor of its random draws.
mosvek_benchmark(sim_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_bench.cc
  DEPS mosvek_simulator)
