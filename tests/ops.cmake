# Operating the real binary: exit statuses, --check and --version, the admin
# listener, the graceful stop under load.
mosvek_test(ops_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ops_e2e_test.cc
  DEPS mosvek_e2e_fixture pb_slot pb_auth2)
