# The main window Form1, its notes area, call runner and commands: real widgets on the
# offscreen platform, the service on a loopback server.
foreach(name test_form1 test_form1_notes test_form1_calls test_form1_commands test_form1_input test_form1_search)
  add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/test_form1_main.cpp)
  target_link_libraries(${name} PRIVATE cheyuan_browser cheyuan_test_support Qt6::Test GTest::gtest)
  set(lock "")
  if(name STREQUAL "test_form1_commands")
    # The commands write into the one temp folder beside the test executables.
    set(lock RESOURCE_LOCK cheyuan_exe_temp_folder)
  endif()
  # One variable only: a list here would be split into separate properties and shift
  # the lock out of place. The tests' main sets the web engine's sandbox switch.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" ${lock})
endforeach()
