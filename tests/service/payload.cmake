# Reply decoding, payload texts and the code page conversion.
add_executable(payload_test ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp)
target_link_libraries(payload_test PRIVATE cheyuan_service GTest::gtest_main)
gtest_discover_tests(payload_test)
