# Windows code page 936 against a published table (ICU's windows-936-2000 converter).
find_package(ICU REQUIRED COMPONENTS uc)
add_executable(codepage_test ${CMAKE_CURRENT_LIST_DIR}/codepage_test.cpp)
target_link_libraries(codepage_test PRIVATE cheyuan_service ICU::uc GTest::gtest_main)
gtest_discover_tests(codepage_test)
