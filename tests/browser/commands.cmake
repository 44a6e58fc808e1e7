# The commands' logic, the temp files and the JPEG decoder, without widgets.
# The programs that write into the temp folder beside their executable each get a
# folder of their own, and their tests take turns, so no two share one temp folder.
foreach(name test_commands test_commands_temp_files)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE cheyuan_commands cheyuan_test_support GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/bin)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES RESOURCE_LOCK ${name}_temp_folder)
endforeach()

add_executable(test_jpeg_decoder ${CMAKE_CURRENT_LIST_DIR}/test_jpeg_decoder.cpp)
target_link_libraries(test_jpeg_decoder PRIVATE cheyuan_commands cheyuan_test_support GTest::gtest_main)
gtest_discover_tests(test_jpeg_decoder DISCOVERY_MODE PRE_TEST)
