# Runs one JVM for a Java test in a fresh scratch directory DIR (also the stand-in's store and
# where first-failure reports land before the common services run), with
# the command given after "--". Its output reaches ctest, whose FAIL_REGULAR_EXPRESSION turns
# every -Xcheck:jni warning into a failure; a non-zero exit fails the test here. PRELOAD, when
# given, is set in the variable PRELOAD_VAR for the JVM (LD_PRELOAD, or KLT_JVM_PRELOAD for the
# sanitizer launcher), not for this script's own process.
set(cmd "")
set(take FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(take)
    list(APPEND cmd "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(take TRUE)
  endif()
endforeach()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})
if(PRELOAD)
  set(ENV{${PRELOAD_VAR}} "${PRELOAD}")
endif()
execute_process(COMMAND ${cmd} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JVM exited with ${rc}")
endif()
