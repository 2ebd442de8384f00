# tunerctl.exe, included by tunerctl/CMakeLists.txt: the main with this folder's system and ports
# over varnel's raw calls, the recorder's script, and its checks and tests under wine.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(here ${CMAKE_CURRENT_LIST_DIR})
add_executable(tunerctl ${PROJECT_SOURCE_DIR}/tunerctl/Main.cpp ${here}/System.cpp ${here}/Ports.cpp
  ${PROJECT_SOURCE_DIR}/tunerctl/HeldPort.cpp)
target_link_libraries(tunerctl PRIVATE tunerctl_core varnel varnel_platform shell32)
target_compile_options(tunerctl PRIVATE ${TUNERS_WARNINGS})
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  # --usb says why ostrin's helper cannot serve, in the words of ostrin's own trace.
  target_sources(tunerctl PRIVATE ${here}/Helper64.cpp
    ${PROJECT_SOURCE_DIR}/ostrin/win32/KivactlBinding.cpp)
  target_include_directories(tunerctl PRIVATE ${PROJECT_SOURCE_DIR}/ostrin/win32)
else()
  target_sources(tunerctl PRIVATE ${here}/Helper32.cpp)
endif()
install(TARGETS tunerctl RUNTIME DESTINATION bin COMPONENT release)
# The recorder's channel-change script, beside the program it runs (CR LF, as cmd.exe reads).
install(PROGRAMS ${here}/tune.cmd DESTINATION bin COMPONENT release)

# Static check, for the i686 build too: varnel through the import table, ostrin and kivactl
# never (they are loaded only for --usb).
find_program(TUNERCTL_OBJDUMP NAMES ${TOOLCHAIN_PREFIX}-objdump REQUIRED)
add_test(NAME pe_tunerctl COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/pe/check_pe.py
  --objdump ${TUNERCTL_OBJDUMP} --file $<TARGET_FILE:tunerctl>
  --imports-from varnel.dll
  --imports VARNEL_GetCount,VARNEL_SetPower,VARNEL_SetChannel,VARNEL_GetProgramName,VARNEL_GetStatus
  --not-importing ostrin.dll,kivactl.dll --no-version)

# End to end under wine: every command against simulated tuners and the kivactl stand-in.
# Arch-neutral: the script runs whichever tunerctl.exe this build made (an i686 one runs in
# the prefix through wine32). The script drives it from inside `tunersim run --wine --host`,
# which attaches the tuners in the build's prefix.
add_dependencies(tunerctl kivactl)
# The x86_64 build also runs --usb through ostrin's 32-bit helper, from the win32 build; the
# silent tuner's two real 35 s time-outs run on the product (i686) only.
set(TUNERCTL_E2E_BRIDGE "")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(TUNERCTL_E2E_BRIDGE --win32-bin ${TUNERS_WIN32_BIN} --without-waiting)
endif()
set(TUNERCTL_E2E_RUN ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/tunersim/tunersim.py run
  --wine --host --prefix ${TUNERS_WINEPREFIX} --tuners 2 --quiet -- ${Python3_EXECUTABLE})
add_test(NAME e2e_tunerctl
  COMMAND ${TUNERCTL_E2E_RUN} ${PROJECT_SOURCE_DIR}/tests/e2e/tunerctl_e2e.py
    --build ${CMAKE_BINARY_DIR} ${TUNERCTL_E2E_BRIDGE})
set_tests_properties(e2e_tunerctl PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
# Its account of failures (no such tuner, a port held by another program), list and tune.
add_test(NAME e2e_tunerctl_diagnosis
  COMMAND ${TUNERCTL_E2E_RUN} ${PROJECT_SOURCE_DIR}/tests/e2e/tunerctl_diagnosis.py
    --build ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_tunerctl_diagnosis PROPERTIES RUN_SERIAL TRUE TIMEOUT 600)
