# The picture window Form2 with real widgets on the offscreen platform.
add_executable(test_form2 ${CMAKE_CURRENT_LIST_DIR}/test_form2.cpp)
target_link_libraries(test_form2 PRIVATE cheyuan_browser cheyuan_test_support Qt6::Test GTest::gtest)
gtest_discover_tests(test_form2 DISCOVERY_MODE PRE_TEST PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
