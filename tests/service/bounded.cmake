# Replies of hostile shapes, sizes and speeds: each ends with its failure, within bounds.
add_executable(test_bounded_replies ${CMAKE_CURRENT_LIST_DIR}/test_bounded_replies.cpp)
target_link_libraries(test_bounded_replies PRIVATE cheyuan_service cheyuan_test_support GTest::gtest_main)
gtest_discover_tests(test_bounded_replies DISCOVERY_TIMEOUT 30)
