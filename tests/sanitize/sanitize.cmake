# Extras of the sanitizer build (CHEYUAN_SANITIZE); the flags themselves are set at the top.
if(TARGET cheyuan_browser AND TARGET Qt6::WebEngineCore)
  # Every program that links the windows (the tests and the program) carries ASan options of
  # its own, so the web engine's relaxation applies to them alone.
  target_sources(cheyuan_browser INTERFACE ${CMAKE_CURRENT_LIST_DIR}/webengine_asan_options.cpp)
endif()
