add_executable(test_proxy ${CMAKE_CURRENT_LIST_DIR}/test_proxy.cpp)
target_link_libraries(test_proxy PRIVATE cheyuan_service cheyuan_test_support GTest::gtest_main)
gtest_discover_tests(test_proxy DISCOVERY_TIMEOUT 60)
