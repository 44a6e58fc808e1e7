# The HTTP transport against loopback HTTP and HTTPS servers.
add_executable(test_http ${CMAKE_CURRENT_LIST_DIR}/test_http.cpp)
target_link_libraries(test_http PRIVATE cheyuan_service cheyuan_test_support GTest::gtest_main)
gtest_discover_tests(test_http DISCOVERY_TIMEOUT 30)
