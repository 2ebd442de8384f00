# The soak on Windows, included by tests/soak/CMakeLists.txt. wine_soak is a short soak of the
# product under wine (in a wine prefix of its own, cmake/WineTest.cmake, whose server the run's end
# stops; each soak keeps its calls in a folder of its own). ostrin_soak_host does the same with the USB library against the kivactl stand-in: in
# process on i686, through the helper on x86_64 (its stand-in, kivasim.dll, serves the helper's
# relay).
target_link_libraries(soak_host PRIVATE ws2_32 psapi)
target_include_directories(soak_host PRIVATE ${PROJECT_SOURCE_DIR}/tests/wine)

if(CMAKE_SIZEOF_VOID_P EQUAL 4)  # the product, i686
  tuners_wine_prefix(wine_soak prefix)
  add_test(NAME wine_soak
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} -- ${PROJECT_SOURCE_DIR}/scripts/soak.sh
      --seconds 40 --seed 24 --build win32 --short --only serial --host $<TARGET_FILE:soak_host>
      --prefix ${prefix} --out ${CMAKE_CURRENT_BINARY_DIR}/soak/wine_soak)
  tuners_wine_prefix(wine_ostrin_soak prefix)
  add_test(NAME wine_ostrin_soak
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} -- ${PROJECT_SOURCE_DIR}/scripts/soak.sh
      --seconds 30 --seed 24 --build win32 --only usb --usb-host $<TARGET_FILE:ostrin_soak_host>
      --prefix ${prefix} --out ${CMAKE_CURRENT_BINARY_DIR}/soak/wine_ostrin_soak)
  set_tests_properties(wine_soak wine_ostrin_soak PROPERTIES TIMEOUT 300 COST 50)
endif()

add_executable(ostrin_soak_host ${CMAKE_CURRENT_SOURCE_DIR}/UsbSoakHost.cpp)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  target_link_libraries(ostrin_soak_host PRIVATE ostrin kivasim)
else()
  target_link_libraries(ostrin_soak_host PRIVATE ostrin kivactl)
endif()
target_link_libraries(ostrin_soak_host PRIVATE Threads::Threads psapi)
target_include_directories(ostrin_soak_host PRIVATE ${PROJECT_SOURCE_DIR}/tests/wine)
target_compile_options(ostrin_soak_host PRIVATE ${TUNERS_WARNINGS})

# x86_64: the serial soak, without the unplugged and switched-off tuner (under wine each costs a
# 35-second wait, which wine_soak spends already), and the USB one through the helper and the
# 32-bit stand-in of the win32 build (build the win32 preset first).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  tuners_wine_prefix(wine_soak_x64 prefix)
  add_test(NAME wine_soak_x64
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} -- ${PROJECT_SOURCE_DIR}/scripts/soak.sh
      --seconds 30 --seed 24 --build win64 --only serial
      --faults normal:70/noise:6/split:6/nul:6/noprogram:4 --host $<TARGET_FILE:soak_host>
      --prefix ${prefix} --out ${CMAKE_CURRENT_BINARY_DIR}/soak/wine_soak_x64)
  tuners_wine_prefix(wine_ostrin_bridge_soak prefix)
  add_test(NAME wine_ostrin_bridge_soak
    COMMAND ${TUNERS_IN_OWN_PREFIX} ${prefix} -- ${PROJECT_SOURCE_DIR}/scripts/soak.sh
      --seconds 30 --seed 24 --build win64 --only usb
      --usb-host $<TARGET_FILE:ostrin_soak_host> --win32-bin ${TUNERS_WIN32_BIN}
      --prefix ${prefix} --out ${CMAKE_CURRENT_BINARY_DIR}/soak/wine_ostrin_bridge_soak)
  set_tests_properties(wine_soak_x64 wine_ostrin_bridge_soak PROPERTIES TIMEOUT 300
    SKIP_RETURN_CODE 77 COST 40)
endif()
