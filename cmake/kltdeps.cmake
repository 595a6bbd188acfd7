# What the build takes from the system, found once before the areas are added. Every part
# that is switched on is built: a library or tool it needs that is missing stops the
# configuration with the Debian package that holds it (scripts/setup.sh installs them all).
# A build that leaves a part out says so with the part's option: -DKLT_JAVA=OFF (the Java
# bridge), -DKLT_TESTS=OFF, -DKLT_BENCH=OFF, -DKLT_FUZZ=OFF.
option(KLT_JAVA "Build the Java native bridge libkltJava.so and klt.jar" ON)
option(KLT_FUZZ "Build and run the libFuzzer targets (needs clang)" ON)
# The Java classes are compiled for this release: the oldest Java development kit that builds
# them. A newer one builds them too.
set(KLT_JAVA_RELEASE 17 CACHE STRING "Java release of the classes (the oldest JDK accepted)")

# klt_require(<found> <what> <package> [<option>]): stops the configuration unless <found> is
# true, naming the package to install and, for an optional part, the option that leaves it out.
function(klt_require found what package)
  if(${found})
    return()
  endif()
  string(CONCAT text "${what} was not found: install the Debian package ${package} "
                     "(scripts/setup.sh installs everything the build needs)")
  if(ARGC GREATER 3)
    string(APPEND text ", or configure with -D${ARGV3}=OFF to build without it")
  endif()
  message(FATAL_ERROR "${text}.")
endfunction()

# The core library, the queue manager's stand-in and the directory loader.
find_package(ICU QUIET COMPONENTS uc)
klt_require(ICU_FOUND "ICU (the code-page converters)" libicu-dev)
find_package(XercesC QUIET)
klt_require(XercesC_FOUND "Xerces-C++ (the XML parser)" libxerces-c-dev)
find_package(SQLite3 QUIET)
klt_require(SQLite3_FOUND "SQLite 3 (the local queue manager's store)" libsqlite3-dev)
find_path(KLT_LDAP_INCLUDE_DIR ldap.h)
find_library(KLT_LIBLDAP ldap)
find_library(KLT_LIBLBER lber)
if(KLT_LDAP_INCLUDE_DIR AND KLT_LIBLDAP AND KLT_LIBLBER)
  set(klt_ldap_found TRUE)
endif()
klt_require(klt_ldap_found "OpenLDAP's client library (ldap.h, libldap, liblber)" libldap-dev)

# The Java bridge: a development kit (javac, jar, the JNI headers and the JVM library; AWT is
# not used). JAVA_HOME, as a CMake or an environment variable, names it; without it, the kit
# whose javac is first on PATH (on Debian the one the alternatives system chose).
if(KLT_JAVA)
  if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
    find_program(KLT_JAVAC javac)
    if(KLT_JAVAC)
      file(REAL_PATH ${KLT_JAVAC} javac)
      cmake_path(GET javac PARENT_PATH bin)
      cmake_path(GET bin PARENT_PATH JAVA_HOME)
    endif()
  endif()
  set(jdk "Java development kit ${KLT_JAVA_RELEASE} or later")
  find_package(Java ${KLT_JAVA_RELEASE} QUIET COMPONENTS Runtime Development)
  klt_require(Java_FOUND "A ${jdk}" default-jdk-headless KLT_JAVA)
  find_package(JNI QUIET COMPONENTS JVM)
  klt_require(JNI_FOUND "The JNI headers and JVM library of the ${jdk} (Java ${Java_VERSION} \
at ${Java_JAVAC_EXECUTABLE})" default-jdk-headless KLT_JAVA)
  include(UseJava)
  if(KLT_TESTS)
    find_file(KLT_JUNIT junit-platform-console-standalone.jar PATHS /usr/share/java
      NO_DEFAULT_PATH)
    klt_require(KLT_JUNIT "JUnit 5's console launcher (the Java bridge's tests)" junit5 KLT_JAVA)
  endif()
endif()

if(KLT_TESTS)
  find_package(GTest QUIET)
  klt_require(GTest_FOUND "GoogleTest" "libgtest-dev and libgmock-dev" KLT_TESTS)
  # The fuzz targets are built by clang, with its libFuzzer runtime.
  if(KLT_FUZZ)
    find_program(KLT_CLANG NAMES clang)
    find_program(KLT_CLANGXX NAMES clang++)
    if(KLT_CLANG AND KLT_CLANGXX AND NOT KLT_LIBFUZZER)
      # A target links with the libFuzzer runtime, which comes in a package of its own.
      set(probe ${CMAKE_BINARY_DIR}/CMakeFiles/kltfuzzprobe)
      file(WRITE ${probe}.c "int LLVMFuzzerTestOneInput(const char* d, unsigned long n) {\n"
                            "    return (int)(d == 0 && n == 0);\n}\n")
      execute_process(COMMAND ${KLT_CLANG} -fsanitize=fuzzer ${probe}.c -o ${probe}
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(KLT_LIBFUZZER TRUE CACHE INTERNAL "clang links libFuzzer targets")
      endif()
    endif()
    klt_require(KLT_LIBFUZZER "clang with its libFuzzer runtime (the fuzz targets)"
      "clang and libclang-rt-dev" KLT_FUZZ)
  endif()
endif()
if(KLT_BENCH)
  find_package(benchmark QUIET)
  klt_require(benchmark_FOUND "Google Benchmark" libbenchmark-dev KLT_BENCH)
endif()
