mosvek_benchmark(json_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cc
  DEPS mosvek_json)
