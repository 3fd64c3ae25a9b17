# vedorez_library(NAME SOURCES ... DEPS ...): a static library of src/.
function(vedorez_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vedorez_test(NAME SOURCES ... DEPS ... [LABELS ...] [REALTIME PATTERN...]):
# a GoogleTest binary registered with ctest, one ctest entry per test case,
# labelled "unit" unless LABELS says otherwise. REALTIME names the cases
# (gtest filter patterns, Suite.Case) that wait in real time; they carry the
# label "realtime" instead. A unit test binary is also listed for
# scripts/quick, which runs it once, leaving the realtime cases out.
function(vedorez_test name)
  if(NOT VEDOREZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS;REALTIME" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  if(ARG_REALTIME)
    list(JOIN ARG_REALTIME ":" realtime)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "-${realtime}"
      PROPERTIES LABELS "${labels}")
    # One label only: a list would not survive the discovery's arguments.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_FILTER "${realtime}"
      PROPERTIES LABELS realtime)
  else()
    set(realtime "")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${labels}")
  endif()
  if("unit" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VEDOREZ_UNIT_TESTS "$<TARGET_FILE:${name}> -${realtime}")
    set_property(GLOBAL APPEND PROPERTY VEDOREZ_UNIT_TEST_TARGETS ${name})
  endif()
endfunction()

# vedorez_unit_tests(): the target unit-tests (every unit test binary) and
# unit-tests.txt in the build directory, one line per binary: its path and
# the gtest filter that leaves its realtime cases out. Called once, after
# every vedorez_test.
function(vedorez_unit_tests)
  if(NOT VEDOREZ_TESTS)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VEDOREZ_UNIT_TEST_TARGETS)
  get_property(lines GLOBAL PROPERTY VEDOREZ_UNIT_TESTS)
  add_custom_target(unit-tests DEPENDS ${targets})
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unit-tests.txt CONTENT "${text}\n")
endfunction()

# vedorez_load_order(TARGET LIBRARY): TARGET (an executable) names the shared
# objects that LIBRARY loads as its own first dependencies, those that export
# the most symbols first. The loader looks every symbol that a library binds
# to up along the executable's dependency list, in order; libcurl's
# dependencies (OpenSSL, GnuTLS, Kerberos, LDAP...) bind thousands of symbols
# mostly to libcrypto and libc, which by default stand after ten or more
# others. The list comes from the library found at configure time (ldd, nm),
# so it follows the system's libcurl; it is left as it is when two of these
# objects export the same name, since the order would then decide which of
# them a symbol binds to.
function(vedorez_load_order target library)
  execute_process(COMMAND ldd ${library} OUTPUT_VARIABLE ldd_out RESULT_VARIABLE ldd_status
    ERROR_QUIET)
  if(NOT ldd_status EQUAL 0)
    return()
  endif()
  string(REGEX MATCHALL "=> (/[^ ]+)" paths "${ldd_out}")
  set(ranked "")
  set(exported "")
  foreach(entry ${paths})
    string(REGEX REPLACE "^=> " "" path "${entry}")
    execute_process(COMMAND nm -D --defined-only ${path}
      OUTPUT_VARIABLE symbols RESULT_VARIABLE nm_status ERROR_QUIET)
    if(NOT nm_status EQUAL 0)
      return()
    endif()
    # The names of code and data ("A" marks the names of version nodes,
    # which bind nothing); a name of several versions is one name.
    string(REGEX MATCHALL "\n[0-9a-f]* [BDGRSTVWiu] [^@\n]+" names "\n${symbols}")
    list(TRANSFORM names REPLACE "^\n[0-9a-f]* . " "")
    list(REMOVE_DUPLICATES names)
    list(FILTER names EXCLUDE REGEX "^(_init|_fini)$")
    list(APPEND exported ${names})
    list(LENGTH names count)
    # Zero-padded, so that the list sorts by the count.
    string(LENGTH "${count}" digits)
    math(EXPR pad "8 - ${digits}")
    string(REPEAT "0" ${pad} zeros)
    list(APPEND ranked "${zeros}${count}|${path}")
  endforeach()
  list(LENGTH exported all)
  list(REMOVE_DUPLICATES exported)
  list(LENGTH exported distinct)
  if(NOT all EQUAL distinct)
    message(STATUS "vedorez_load_order: a name is exported twice; the link order stays")
    return()
  endif()
  list(SORT ranked ORDER DESCENDING)
  set(order "")
  foreach(entry ${ranked})
    string(REGEX REPLACE "^[0-9]+\\|" "" path "${entry}")
    list(APPEND order ${path})
  endforeach()
  list(JOIN order "," joined)
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,${joined},--pop-state")
endfunction()
