# Reading the head of an HTTP reply, without a socket.
add_executable(http_head_test ${CMAKE_CURRENT_LIST_DIR}/http_head_test.cpp)
target_link_libraries(http_head_test PRIVATE cheyuan_service GTest::gtest_main)
gtest_discover_tests(http_head_test)
