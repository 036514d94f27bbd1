# Rounds end to end: keyed retries across instances sharing a real Redis,
# the archive in a real PostgreSQL through crashes, and its replay.
mosvek_test(rounds_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rounds_e2e_test.cc
  DEPS mosvek_e2e_fixture mosvek_redis_fixture mosvek_postgres_fixture
       mosvek_child_process mosvek_json mosvek_store pb_slot pb_auth2)
if(TARGET rounds_e2e_test)
  add_dependencies(rounds_e2e_test mosvek-archiver mosvek-replay)
  target_compile_definitions(rounds_e2e_test PRIVATE
    MOSVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MOSVEK_ARCHIVER_BIN="$<TARGET_FILE:mosvek-archiver>"
    MOSVEK_REPLAY_BIN="$<TARGET_FILE:mosvek-replay>")
endif()
