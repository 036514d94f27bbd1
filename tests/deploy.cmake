# The shipped Prometheus scrape configuration and alert rules, checked and
# unit-tested by promtool.
if(MOSVEK_TESTS)
  add_test(NAME deploy_prometheus_test COMMAND ${PROJECT_SOURCE_DIR}/deploy/check.sh)
  set_tests_properties(deploy_prometheus_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
# The shipped systemd unit, checked by systemd-analyze (skipped without it).
if(MOSVEK_TESTS)
  add_test(NAME deploy_systemd_test
           COMMAND ${PROJECT_SOURCE_DIR}/deploy/check-systemd.sh $<TARGET_FILE:mosvek-server>)
  set_tests_properties(deploy_systemd_test PROPERTIES SKIP_RETURN_CODE 77)
endif()
