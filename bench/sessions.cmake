# Random stream draws and session memory.
mosvek_benchmark(random_bench
  SOURCES random_bench.cc
  DEPS mosvek_random)
mosvek_benchmark(session_memory_bench
  SOURCES session_memory_bench.cc
  DEPS mosvek_logic)
mosvek_benchmark(rounds_memory_bench
  SOURCES rounds_memory_bench.cc
  DEPS mosvek_ops)
if(TARGET rounds_memory_bench)
  target_compile_definitions(rounds_memory_bench PRIVATE
    MOSVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
