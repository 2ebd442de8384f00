# tunerctl on Linux, included by tunerctl/CMakeLists.txt: its main and ports over libvarnel's raw
# calls, and its manual page.
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(tunerctl ${here}/Main.cpp ${here}/Ports.cpp)
target_link_libraries(tunerctl PRIVATE tunerctl_core cp932_text varnel varnel_platform)
target_compile_options(tunerctl PRIVATE ${TUNERS_WARNINGS})
install(TARGETS tunerctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(FILES ${PROJECT_SOURCE_DIR}/doc/tunerctl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT tools)
