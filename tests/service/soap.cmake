# The request writer and the reply reader, on real libxml2.
add_executable(test_soap
  ${CMAKE_CURRENT_LIST_DIR}/test_soap_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_soap_reader.cpp)
target_link_libraries(test_soap PRIVATE cheyuan_service GTest::gtest_main)
gtest_discover_tests(test_soap)
