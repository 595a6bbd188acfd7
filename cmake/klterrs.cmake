# The internal codes of lib/orx/common/klerrcodes.def as two headers in the build's include
# directory: klterrs.h, the KL_ERR_* codes that the public header klt.h carries (callers read
# them and pass them to the ...SetLastError functions), and klcscodes.h, the common services'
# own codes that only the library uses. Regenerated whenever the table changes.
function(klt_generate_error_headers def outdir)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} rows REGEX "^KLT_CODE\\(")
  set(public "")
  set(internal "")
  foreach(row ${rows})
    if(row MATCHES "^KLT_CODE\\(([A-Za-z0-9_]+), *(0x[0-9A-Fa-f]+), *(-?[0-9]+)\\)")
      set(line "    ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2},\n")
      if(CMAKE_MATCH_1 MATCHES "^KL_ERR_")
        string(APPEND public "${line}")
      else()
        string(APPEND internal "${line}")
      endif()
    endif()
  endforeach()
  set(note "Generated from lib/orx/common/klerrcodes.def by cmake/klterrs.cmake; do not edit.")
  file(WRITE ${outdir}/klterrs.h.tmp
    "/* Internal codes 0x01LLRRRR (LL: 01 ok, 03 warning, 04 failed, 05 internal failure).\n"
    "   ${note} */\n"
    "#ifndef KLT_KLTERRS_H\n#define KLT_KLTERRS_H\n\nenum klErrCodes {\n${public}};\n\n#endif\n")
  file(WRITE ${outdir}/klcscodes.h.tmp
    "/* Codes of the common services.\n   ${note} */\n"
    "#ifndef KLT_KLCSCODES_H\n#define KLT_KLCSCODES_H\n\nenum klCsCodes {\n${internal}};\n\n#endif\n")
  foreach(h klterrs.h klcscodes.h)
    configure_file(${outdir}/${h}.tmp ${outdir}/${h} COPYONLY)
  endforeach()
endfunction()
