# Writes a manual page from a program's --help: cmake -DPROGRAM=path -DNAME=name
# -DSUMMARY=text -DVERSION=x -DOUTPUT=file.1 -P help-to-man.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help gave no text (${status})")
endif()
# Backslashes and leading dots or quotes would be taken as troff requests.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
string(TOUPPER "${NAME}" upper)
string(TIMESTAMP month "%B %Y" UTC)
file(WRITE ${OUTPUT} ".TH ${upper} 1 \"${month}\" \"${NAME} ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${help}.fi
.SH SEE ALSO
.BR evm-controller (1),
.BR evmctl (1)
")
