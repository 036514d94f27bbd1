# A real PostgreSQL on a free loopback port, for the archive tests.
if(MOSVEK_TESTS)
  add_library(mosvek_postgres_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/postgres_fixture.cc)
  target_include_directories(mosvek_postgres_fixture PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(mosvek_postgres_fixture PUBLIC GTest::gtest PkgConfig::LIBPQ)
endif()
