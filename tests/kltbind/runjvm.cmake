# Runs one JVM for a Java test in a fresh scratch directory (also the stand-in's store and
# where first-failure reports land before the common services run), with the command given
# after "--". The command carries everything the JVM needs, so that it also runs outside ctest
# (busy-repeat.sh runs the command lines alone, several copies at once):
#   NAME        the test's name; its directory is DIR, or $KLT_TEST_TMP/NAME when that is set
#   LIBPATH     LD_LIBRARY_PATH of the JVM (the stand-in's libraries)
#   LOCALE      C: the plain "C" locale (LANG=C), else C.UTF-8
#   TRACE       ON: tracing at level 9 into the directory; NOTRACE ON: no trace variable at
#               all, so that the tracer's own open decides; otherwise tracing off
#   PRELOAD     set in the variable PRELOAD_VAR for the JVM (LD_PRELOAD, or KLT_JVM_PRELOAD for
#               the sanitizer launcher), not for this script's own process
# A line of -Xcheck:jni's warnings in the output fails the run, as a non-zero exit does.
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
if(DEFINED ENV{KLT_TEST_TMP} AND NOT "$ENV{KLT_TEST_TMP}" STREQUAL "")
  set(DIR $ENV{KLT_TEST_TMP}/${NAME})
endif()
file(REMOVE_RECURSE ${DIR})
file(MAKE_DIRECTORY ${DIR})

set(ENV{KLTJ_TEST_DIR} ${DIR})
set(ENV{HVQM_DATA_PATH} ${DIR})
set(ENV{LD_LIBRARY_PATH} ${LIBPATH})
# The locale is set whatever the caller's, so that a run shows the same in every shell.
unset(ENV{LC_CTYPE})
if(LOCALE STREQUAL "C")
  unset(ENV{LC_ALL})
  set(ENV{LANG} C)
else()
  set(ENV{LC_ALL} C.UTF-8)
endif()
if(TRACE)
  set(ENV{KLT_TRACE} yes)
  set(ENV{KLT_TRACE_LEVEL} 9)
else()
  unset(ENV{KLT_TRACE})
  unset(ENV{KLT_TRACE_LEVEL})
endif()
if(NOTRACE)
  unset(ENV{KLT_TRACE_PATH})
else()
  set(ENV{KLT_TRACE_PATH} ${DIR})
endif()
if(PRELOAD)
  set(ENV{${PRELOAD_VAR}} "${PRELOAD}")
endif()

execute_process(COMMAND ${cmd} WORKING_DIRECTORY ${DIR} RESULT_VARIABLE rc
  OUTPUT_VARIABLE out ERROR_VARIABLE out ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JVM exited with ${rc}")
endif()
foreach(warning "WARNING in native method" "WARNING: JNI local refs" "FATAL ERROR")
  string(FIND "${out}" "${warning}" at)
  if(at GREATER_EQUAL 0)
    message(FATAL_ERROR "the JVM said \"${warning}\"")
  endif()
endforeach()
