# Ways evaluation: time per getWinCards, and per evaluation of the engine
# core, on typical and worst-case grids.
mosvek_benchmark(ways_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ways_bench.cc
  DEPS mosvek_referee mosvek_engine)
