# varnelprobe on Linux, included by varnelprobe/CMakeLists.txt.
# The messages stay UTF-8, the terminal's encoding.
add_executable(varnelprobe ${CMAKE_CURRENT_LIST_DIR}/Main.cpp Sequence.cpp)
target_compile_options(varnelprobe PRIVATE ${TUNERS_WARNINGS})
target_link_libraries(varnelprobe PRIVATE varnel cp932_text)
install(TARGETS varnelprobe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/doc/varnelprobe.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT tools)
