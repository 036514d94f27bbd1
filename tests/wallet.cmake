# Operator play end to end: the server on a real Redis, the reference
# wallet on a real PostgreSQL, faults at each wallet call and a killed
# server.
mosvek_test(wallet_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wallet_e2e_test.cc
  DEPS mosvek_e2e_fixture mosvek_redis_fixture mosvek_postgres_fixture
       mosvek_child_process mosvek_json mosvek_store pb_slot pb_auth2)
if(TARGET wallet_e2e_test)
  add_dependencies(wallet_e2e_test mosvek-wallet mosvek-server)
  target_compile_definitions(wallet_e2e_test PRIVATE
    MOSVEK_WALLET_BIN="$<TARGET_FILE:mosvek-wallet>")
endif()
