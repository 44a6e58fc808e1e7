add_executable(test_cli ${CMAKE_CURRENT_LIST_DIR}/test_cli.cpp)
target_link_libraries(test_cli PRIVATE cheyuan_test_support Qt6::Core GTest::gtest_main)
add_dependencies(test_cli cheyuan-cli)
target_compile_definitions(test_cli PRIVATE CHEYUAN_CLI_PATH="$<TARGET_FILE:cheyuan-cli>")
gtest_discover_tests(test_cli DISCOVERY_TIMEOUT 60)

add_executable(test_cli_demo ${CMAKE_CURRENT_LIST_DIR}/test_cli_demo.cpp)
target_link_libraries(test_cli_demo PRIVATE Qt6::Core GTest::gtest_main)
add_dependencies(test_cli_demo cheyuan-cli cheyuan-demo-service)
target_compile_definitions(test_cli_demo PRIVATE
  CHEYUAN_CLI_PATH="$<TARGET_FILE:cheyuan-cli>"
  CHEYUAN_DEMO_PATH="$<TARGET_FILE:cheyuan-demo-service>")
gtest_discover_tests(test_cli_demo DISCOVERY_TIMEOUT 60)
