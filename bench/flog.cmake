mosvek_benchmark(flog_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/flog_bench.cc
  DEPS mosvek_flog)
