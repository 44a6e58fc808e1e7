# Reply decoding, payload texts and the code page conversion.
add_executable(payload_test ${CMAKE_CURRENT_LIST_DIR}/payload_test.cpp)
# The window's text forms of the payload too (browser/text).
target_link_libraries(payload_test PRIVATE cheyuan_text GTest::gtest_main)
gtest_discover_tests(payload_test)
