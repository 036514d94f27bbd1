# mosvek-archiver's throughput (BENCHMARKS.md "Rounds archive"); it uses the
# tests' redis-server and PostgreSQL fixtures.
if(MOSVEK_BENCHMARKS AND MOSVEK_TESTS)
  add_executable(archiver_drain_bench ${CMAKE_CURRENT_LIST_DIR}/archiver_drain_bench.cc)
  target_include_directories(archiver_drain_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(archiver_drain_bench PRIVATE
    mosvek_archiver_samples mosvek_store mosvek_redis_fixture mosvek_postgres_fixture)
  add_dependencies(archiver_drain_bench mosvek-archiver)
  target_compile_definitions(archiver_drain_bench PRIVATE
    MOSVEK_ARCHIVER_BIN="$<TARGET_FILE:mosvek-archiver>")
endif()
