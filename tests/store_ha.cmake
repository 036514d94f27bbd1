# The session store past one Redis: a failover under Sentinel and slots moved
# in a Redis Cluster, with server instances under load (real redis-server,
# redis-sentinel and redis-cli).
mosvek_test(store_ha_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_ha_e2e_test.cc
  DEPS mosvek_e2e_fixture mosvek_redis_fixture mosvek_store mosvek_json pb_slot
       pb_auth2)
