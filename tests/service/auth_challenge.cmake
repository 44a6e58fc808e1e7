# Reading authentication challenges.
add_executable(auth_challenge_test ${CMAKE_CURRENT_LIST_DIR}/auth_challenge_test.cpp)
target_link_libraries(auth_challenge_test PRIVATE cheyuan_service GTest::gtest_main)
gtest_discover_tests(auth_challenge_test)
