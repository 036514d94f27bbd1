# HTTP client and end-to-end fixture shared by every test that talks to a
# server; the fixture starts the real mosvek-server binary.
if(MOSVEK_TESTS)
  add_library(mosvek_test_http_client STATIC ${CMAKE_CURRENT_LIST_DIR}/http_client.cc)
  target_include_directories(mosvek_test_http_client PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mosvek_test_http_client PUBLIC Boost::headers Threads::Threads)

  add_library(mosvek_child_process STATIC ${CMAKE_CURRENT_LIST_DIR}/child_process.cc)
  target_include_directories(mosvek_child_process PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mosvek_child_process PUBLIC Threads::Threads)

  add_library(mosvek_e2e_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/server_fixture.cc)
  target_link_libraries(mosvek_e2e_fixture PUBLIC mosvek_test_http_client GTest::gtest)
  target_compile_definitions(mosvek_e2e_fixture PRIVATE
    MOSVEK_SERVER_BINARY="$<TARGET_FILE:mosvek-server>"
    MOSVEK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(mosvek_e2e_fixture mosvek-server)
endif()

mosvek_test(http_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_e2e_test.cc
  DEPS mosvek_e2e_fixture pb_slot pb_auth2)
mosvek_test(wire_format_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wire_format_test.cc
  DEPS pb_slot pb_auth2)

# A real redis-server on a free loopback port, for the session store tests.
if(MOSVEK_TESTS)
  add_library(mosvek_redis_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/redis_fixture.cc)
  target_include_directories(mosvek_redis_fixture PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mosvek_redis_fixture PUBLIC GTest::gtest PkgConfig::HIREDIS)
endif()
