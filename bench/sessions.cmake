# Random stream draws and session memory.
mosvek_benchmark(random_bench
  SOURCES random_bench.cc
  DEPS mosvek_random)
mosvek_benchmark(session_memory_bench
  SOURCES session_memory_bench.cc
  DEPS mosvek_logic)
