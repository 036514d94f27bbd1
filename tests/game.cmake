# End-to-end game flows over HTTP against the real server, with small
# deterministic maths written by each test.
mosvek_test(game_flow_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_flow_test.cc
  DEPS mosvek_e2e_fixture mosvek_json pb_slot pb_auth2)
mosvek_test(game_bonus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_bonus_test.cc
  DEPS mosvek_e2e_fixture mosvek_json pb_slot pb_auth2)
mosvek_test(game_concurrency_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/game_concurrency_test.cc
  DEPS mosvek_e2e_fixture mosvek_json pb_slot pb_auth2)
mosvek_test(store_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_e2e_test.cc
  DEPS mosvek_e2e_fixture mosvek_redis_fixture mosvek_json pb_slot pb_auth2)
if(TARGET store_e2e_test)
  target_compile_definitions(store_e2e_test PRIVATE
    MOSVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
