add_executable(test_cli_find ${CMAKE_CURRENT_LIST_DIR}/test_cli_find.cpp)
target_link_libraries(test_cli_find PRIVATE Qt6::Core GTest::gtest_main)
add_dependencies(test_cli_find cheyuan-cli cheyuan-demo-service)
target_compile_definitions(test_cli_find PRIVATE
  CHEYUAN_CLI_PATH="$<TARGET_FILE:cheyuan-cli>"
  CHEYUAN_DEMO_PATH="$<TARGET_FILE:cheyuan-demo-service>")
gtest_discover_tests(test_cli_find DISCOVERY_TIMEOUT 60)
