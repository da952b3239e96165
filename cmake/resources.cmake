# Resources compiled into mivra_core: the channel tool "VasDolly.jar", built from our own Java
# sources in src/core/vasdolly/java with the JDK's javac, packed by cmake/jar.cmake (the same
# bytes on every build), then embedded as bytes so the mivra executable needs only a Java
# runtime on the user's machine.

find_program(MIVRA_JAVAC javac HINTS ENV JAVA_HOME PATH_SUFFIXES bin
             DOC "javac used to build the embedded channel tool")
find_program(MIVRA_ZIP zip DOC "zip (Info-ZIP) used to pack the embedded channel tool")
if(NOT MIVRA_ZIP)
  message(FATAL_ERROR
    "zip was not found. It packs the channel tool VasDolly.jar the same way on every build. "
    "Install it (Debian: apt-get install zip, or run scripts/install-deps).")
endif()
if(NOT MIVRA_JAVAC OR NOT EXISTS "${MIVRA_JAVAC}")
  message(FATAL_ERROR
    "javac was not found. mivra embeds the channel tool VasDolly.jar, which is built "
    "from src/core/vasdolly/java at build time with a JDK (8 or newer). Install one (Debian: "
    "apt-get install default-jdk-headless, or run scripts/install-deps) or set JAVA_HOME.")
endif()

# The jar runs on Java 8 and newer runtimes.
set(MIVRA_JAVA_RELEASE 8 CACHE STRING "Java release the embedded channel tool is compiled for")
execute_process(COMMAND ${MIVRA_JAVAC} -version OUTPUT_VARIABLE javac_out ERROR_VARIABLE javac_err
                RESULT_VARIABLE javac_rc)
if(NOT javac_rc EQUAL 0)
  message(FATAL_ERROR "${MIVRA_JAVAC} -version failed: ${javac_err}")
endif()
if("${javac_out}${javac_err}" MATCHES "javac 1\\.")
  # javac 8 has no --release.
  set(MIVRA_JAVAC_TARGET -source 1.${MIVRA_JAVA_RELEASE} -target 1.${MIVRA_JAVA_RELEASE})
else()
  set(MIVRA_JAVAC_TARGET --release ${MIVRA_JAVA_RELEASE})
endif()

set(MIVRA_VASDOLLY_SRC ${CMAKE_SOURCE_DIR}/src/core/vasdolly/java)
file(GLOB_RECURSE MIVRA_VASDOLLY_SOURCES CONFIGURE_DEPENDS ${MIVRA_VASDOLLY_SRC}/*.java)
set(MIVRA_VASDOLLY_MANIFEST ${MIVRA_VASDOLLY_SRC}/MANIFEST.MF)
set(MIVRA_VASDOLLY_CLASSES ${CMAKE_BINARY_DIR}/vasdolly/classes)
set(MIVRA_VASDOLLY_JAR ${CMAKE_BINARY_DIR}/vasdolly/VasDolly.jar)

# Every lint warning is an error: the tool compiles cleanly and stays that way.
add_custom_command(
  OUTPUT ${MIVRA_VASDOLLY_JAR}
  # A fresh class folder, so classes of deleted sources never end up in the jar.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${MIVRA_VASDOLLY_CLASSES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MIVRA_VASDOLLY_CLASSES}
  COMMAND ${MIVRA_JAVAC} ${MIVRA_JAVAC_TARGET} -Xlint:all,-options -Werror -encoding UTF-8
          -d ${MIVRA_VASDOLLY_CLASSES} ${MIVRA_VASDOLLY_SOURCES}
  COMMAND ${CMAKE_COMMAND} -DZIP=${MIVRA_ZIP} -DCLASSES=${MIVRA_VASDOLLY_CLASSES} -DMANIFEST=${MIVRA_VASDOLLY_MANIFEST}
          -DOUTPUT=${MIVRA_VASDOLLY_JAR} -P ${CMAKE_SOURCE_DIR}/cmake/jar.cmake
  DEPENDS ${MIVRA_VASDOLLY_SOURCES} ${MIVRA_VASDOLLY_MANIFEST} ${CMAKE_SOURCE_DIR}/cmake/jar.cmake
  COMMENT "Building the channel tool VasDolly.jar"
  VERBATIM)

set(MIVRA_EMBEDDED_CPP ${MIVRA_GENERATED_DIR}/core/vasdolly/embed_assets_data.cpp)
add_custom_command(
  OUTPUT ${MIVRA_EMBEDDED_CPP}
  COMMAND ${CMAKE_COMMAND} -DNAME=VasDolly.jar -DINPUT=${MIVRA_VASDOLLY_JAR}
          -DOUTPUT=${MIVRA_EMBEDDED_CPP} -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${MIVRA_VASDOLLY_JAR} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  COMMENT "Embedding VasDolly.jar"
  VERBATIM)
target_sources(mivra_core PRIVATE ${MIVRA_EMBEDDED_CPP})
