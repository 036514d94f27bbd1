# docs/PROTOCOL.md's JSON examples against live replies of the real server.
mosvek_test(protocol_doc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/protocol_doc_test.cc
  DEPS mosvek_e2e_fixture pb_slot pb_auth2 simdjson::simdjson mosvek_route
       mosvek_logic)
if(TARGET protocol_doc_test)
  target_compile_definitions(protocol_doc_test PRIVATE
    MOSVEK_PROTOCOL_DOC="${PROJECT_SOURCE_DIR}/docs/PROTOCOL.md")
endif()
