# Run at build time: zomek(8) from zomek.8.in with the sections that zomek_doc_sections prints
# from the code's tables, and the version.
# Arguments: -DSECTIONS=<program> -DTEMPLATE=<zomek.8.in> -DOUTPUT=<zomek.8> -DPROJECT_VERSION=<v>
foreach(section FILES ENVIRONMENT EXIT_STATUS JSON METRICS)
  string(TOLOWER ${section} name)
  string(REPLACE _ - name ${name})
  execute_process(COMMAND ${SECTIONS} ${name} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${SECTIONS} ${name} failed: ${failed}")
  endif()
  string(REGEX REPLACE "\n$" "" ZOMEK_MAN_${section} "${text}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
