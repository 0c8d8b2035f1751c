# Build rules shared by every target: flags, the library modules, tests, benchmarks and fuzzers.

add_library(orvane_flags INTERFACE)
target_compile_options(orvane_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter
  # Single-precision formulas are behaviour: no fused multiply-add contraction, no fast-math.
  -ffp-contract=off -fno-fast-math)
target_include_directories(orvane_flags INTERFACE
  ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
target_link_libraries(orvane_flags INTERFACE Threads::Threads)
find_package(Threads REQUIRED)

if(ORVANE_SANITIZE STREQUAL "address")
  set(_san -fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
elseif(ORVANE_SANITIZE STREQUAL "thread")
  set(_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(ORVANE_FUZZ)
  list(APPEND _san -fsanitize=fuzzer-no-link)
endif()
if(_san)
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# Shared libraries are closed over their dependencies, except under sanitizers: clang does not
# link the sanitizer runtimes into shared objects.
if(ORVANE_SANITIZE STREQUAL "")
  set(ORVANE_NO_UNDEFINED -Wl,--no-undefined)
else()
  set(ORVANE_NO_UNDEFINED "")
endif()

# orvane_module(NAME DIR dir [DEPS module...] [LINKS module...]): a static library of the sources
# of one src/ folder. DEPS are the modules whose headers the folder includes; LINKS are modules it
# only links, because they implement classes declared in this folder's own headers.
# A folder with no sources yet gives an interface library, so dependants link it either way.
function(orvane_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;LINKS" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${M_DIR}/*.cpp)
  if(_src)
    add_library(orvane_${name} STATIC ${_src})
    target_link_libraries(orvane_${name} PUBLIC orvane_flags)
    foreach(d ${M_DEPS} ${M_LINKS})
      target_link_libraries(orvane_${name} PUBLIC orvane_${d})
    endforeach()
    set_target_properties(orvane_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  else()
    add_library(orvane_${name} INTERFACE)
    target_link_libraries(orvane_${name} INTERFACE orvane_flags)
    foreach(d ${M_DEPS} ${M_LINKS})
      target_link_libraries(orvane_${name} INTERFACE orvane_${d})
    endforeach()
  endif()
  # Read by the boundary check: the folder the module owns and the modules it declares.
  set_target_properties(orvane_${name} PROPERTIES ORVANE_MODULE_DIR "${M_DIR}" ORVANE_MODULE_DEPS "${M_DEPS}")
endfunction()

# Writes every target's sources, links and include folders to build/boundaries/targets.txt (one
# "target<TAB>property<TAB>value" line each), the input of the boundary check
# (tests/boundaries/check_boundaries.py). Call once, after every folder has been added.
function(orvane_write_target_map)
  set(_dirs ${PROJECT_SOURCE_DIR})
  set(_targets "")
  while(_dirs)
    list(POP_FRONT _dirs _d)
    get_property(_t DIRECTORY ${_d} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND _targets ${_t})
    get_property(_s DIRECTORY ${_d} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_s})
  endwhile()
  set(_out "")
  foreach(_t ${_targets})
    get_target_property(_type ${_t} TYPE)
    get_target_property(_srcdir ${_t} SOURCE_DIR)
    string(APPEND _out "${_t}\tTYPE\t${_type}\n${_t}\tSOURCE_DIR\t${_srcdir}\n")
    foreach(_p SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES INCLUDE_DIRECTORIES
               INTERFACE_INCLUDE_DIRECTORIES ORVANE_MODULE_DIR ORVANE_MODULE_DEPS)
      if(_type STREQUAL "INTERFACE_LIBRARY" AND _p MATCHES "^(SOURCES|LINK_LIBRARIES|INCLUDE_DIRECTORIES)$")
        continue()
      endif()
      get_target_property(_v ${_t} ${_p})
      if(_v)
        string(APPEND _out "${_t}\t${_p}\t${_v}\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/boundaries/targets.txt.new "${_out}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/boundaries/targets.txt.new ${CMAKE_BINARY_DIR}/boundaries/targets.txt ONLY_IF_DIFFERENT)
endfunction()

if(ORVANE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# orvane_add_test(NAME name SOURCES file... [LIBS target...]): one GoogleTest program.
function(orvane_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE orvane_flags orvane_test_support ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "ORVANE_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# orvane_add_bench(NAME name SOURCES file... [LIBS target...]): one Google Benchmark program.
function(orvane_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE orvane_flags ${B_LIBS} benchmark::benchmark)
endfunction()

# orvane_add_fuzz(NAME name SOURCES file... [LIBS target...]): one libFuzzer entry (clang, ORVANE_FUZZ).
function(orvane_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(ORVANE_FUZZ)
    add_executable(${F_NAME} ${F_SOURCES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME} PRIVATE orvane_flags ${F_LIBS})
  endif()
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
macro(orvane_add_subfolders)
  file(GLOB _subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_s ${_subs})
    if(IS_DIRECTORY ${_s} AND EXISTS ${_s}/CMakeLists.txt)
      add_subdirectory(${_s})
    endif()
  endforeach()
endmacro()
