# Linux, included by common/CMakeLists.txt: code page 932 to UTF-8, for tunerctl and the exerciser.
add_library(cp932_text STATIC ${CMAKE_CURRENT_LIST_DIR}/Cp932Text.cpp)
target_include_directories(cp932_text PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_options(cp932_text PRIVATE ${TUNERS_WARNINGS})
