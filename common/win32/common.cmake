# Windows, included by common/CMakeLists.txt: what the modules that run inside a host's process
# (varnel.dll, ostrin.dll) and the helper program are built with, so that they bring nothing into
# the host beyond their own work (doc/building.md, "What the libraries bring into a host").
#
# tuners_host_code(TARGET...): code linked into those modules (their cores included) is built
# without C++ exceptions and run-time type information: nothing in it throws, and either would
# link the C++ runtime's unwinder, and with it the thread runtime, into the module.
function(tuners_host_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
  endforeach()
endfunction()

# tuners_host_module(TARGET...): the module itself is linked without the thread library
# (-no-pthread drops the -lpthread the -posix compilers add): anything that needs it fails to link
# instead of bringing a thread runtime, its TLS callback and its exception handler into every
# host. The C runtime's own start-up stays; of the C++ runtime only what the code calls is linked
# (nothing, today), and tests/pe/check_imports.py holds each module's imports to its list.
function(tuners_host_module)
  foreach(target ${ARGN})
    tuners_host_code(${target})
    target_link_options(${target} PRIVATE -no-pthread)
  endforeach()
endfunction()
