# Packs CLASSES (a folder of compiled classes) and MANIFEST into the jar
# OUTPUT with ZIP (Info-ZIP), the same bytes on every build of the same
# sources: the manifest first, then the files in sorted order, every entry
# with one fixed time (zip keeps local times, so they are taken in UTC) and
# no extra fields (owners, access times).
file(MAKE_DIRECTORY "${CLASSES}/META-INF")
file(READ "${MANIFEST}" manifest)
if(NOT manifest MATCHES "\n$")
  string(APPEND manifest "\n")
endif()
file(WRITE "${CLASSES}/META-INF/MANIFEST.MF" "Manifest-Version: 1.0\n${manifest}")
file(GLOB_RECURSE entries RELATIVE "${CLASSES}" "${CLASSES}/*")
list(REMOVE_ITEM entries "META-INF/MANIFEST.MF")
list(SORT entries)
set(ENV{TZ} UTC)
execute_process(COMMAND touch -d "1980-01-02 00:00:00" META-INF/MANIFEST.MF ${entries}
                WORKING_DIRECTORY "${CLASSES}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jar: touch failed (${status})")
endif()
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${ZIP}" -q -X -D "${OUTPUT}" META-INF/MANIFEST.MF ${entries}
                WORKING_DIRECTORY "${CLASSES}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jar: ${ZIP} failed to pack ${OUTPUT} (${status})")
endif()
