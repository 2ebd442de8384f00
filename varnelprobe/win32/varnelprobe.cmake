# varnelprobe.exe, included by varnelprobe/CMakeLists.txt.
# The Japanese messages are kept as UTF-8 in the source and written as code page 932 bytes.
add_executable(varnelprobe ${CMAKE_CURRENT_LIST_DIR}/Main.cpp Sequence.cpp)
target_compile_options(varnelprobe PRIVATE ${TUNERS_WARNINGS} -finput-charset=UTF-8
  -fexec-charset=CP932)
target_link_libraries(varnelprobe PRIVATE varnel ole32)
install(TARGETS varnelprobe RUNTIME DESTINATION bin COMPONENT release)
