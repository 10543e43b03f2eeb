# Run by CTest before the tests (from a binary's include file, see zorv_add_tests): lists the
# tests of BINARY and writes into OUT one CTest test per batch of at most BATCH cases of one test
# suite, run in one process with a filter naming its cases. Rewritten only when the binary is newer.
#
# Inputs: BINARY, OUT, BATCH, OWN_PROCESS (a regex of the suites whose cases run one per process;
# may be empty), WORKDIR, PROPS (the properties every test takes, as
# set_tests_properties reads them, one value each).

execute_process(
  COMMAND "${BINARY}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE listed
  TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${listed}):\n${listing}")
endif()

# One line per suite ("Suite." with maybe "  # TypeParam = ..."), then its cases indented
# ("  Case" with maybe "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(content "")
set(suite "")
set(cases "")

macro(flush_batch)
  list(LENGTH cases count)
  if(count GREATER 0)
    list(GET cases 0 first)
    list(GET cases -1 last)
    if(count EQUAL 1)
      set(name "${suite}.${first}")
    else()
      set(name "${suite}.${first} .. ${last}")
    endif()
    list(TRANSFORM cases PREPEND "${suite}.")
    list(JOIN cases ":" filter)
    math(EXPR limit "300 * ${count}")
    string(APPEND content
      "add_test([==[${name}]==] [==[${BINARY}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==] "
      "TIMEOUT ${limit} ${PROPS})\n")
    set(cases "")
  endif()
endmacro()

foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^  +(.+)$")
    list(APPEND cases "${CMAKE_MATCH_1}")
    list(LENGTH cases count)
    if(count GREATER_EQUAL batch)
      flush_batch()
    endif()
  elseif(line MATCHES "^(.+)\\.$")
    flush_batch()
    set(suite "${CMAKE_MATCH_1}")
    set(batch ${BATCH})
    if(NOT OWN_PROCESS STREQUAL "" AND suite MATCHES "${OWN_PROCESS}")
      set(batch 1)
    endif()
  endif()
endforeach()
flush_batch()

file(WRITE "${OUT}" "${content}")
