# Ways evaluation: time per getWinCards on typical and worst-case grids.
mosvek_benchmark(ways_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ways_bench.cc
  DEPS mosvek_helper)
